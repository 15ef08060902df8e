#pragma once
// The Objective-C runtime's basic names. id, Class and SEL are built into the compiler.
typedef signed char BOOL;
#define YES __objc_yes
#define NO __objc_no
#define nil nullptr
