#pragma once
// Every operator new of the test process, counted (counting_new.cpp replaces it).
namespace vesko::testing {
long allocationsMade();
}  // namespace vesko::testing
