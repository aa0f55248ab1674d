// Thread data the host shares with the support library's thread package.
// The host only provides the storage; the thread package creates, fills and
// frees what it points to.
#include "quelt_host.h"

extern "C" {

uint32_t host_tls_slot = 0;
quelt_thread_list* host_thread_list = nullptr;

}  // extern "C"
