// Application users: reference-counted option sets.
#ifndef QUELT_HOST_USERS_H
#define QUELT_HOST_USERS_H

#include "quelt_host.h"

constexpr uint32_t kHostUserTag = 0x05E4A001u;

// Validated reference operations shared with the kob code.
quelt_error_t host_user_addref(quelt_user_handle user);
quelt_error_t host_user_release(quelt_user_handle user);

#endif
