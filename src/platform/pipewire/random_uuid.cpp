#include "platform/pipewire/random_uuid.h"

#include <uuid/uuid.h>

namespace vesko::platform {

std::string randomUuidText() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}

}  // namespace vesko::platform
