// The manager: its handle, counted start and stop, and the registry of
// modules and interface tables. Registry records are host bookkeeping in
// ordinary memory; the tables handed out are copies owned by the registry.
#include "registry.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "fault.h"
#include "host_tables.h"
#include "quelt_host_interfaces.h"
#include "quelt_manager.h"
#include "quelt_manager_test.h"
#include "read_mostly_lock.h"

namespace {

constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kNoMemory = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NO_MEMORY);
constexpr quelt_error_t kNotInited = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NOT_INITED);
constexpr quelt_error_t kNotFound = QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_FOUND);

// One registration of an interface table. A replaced table is kept (in
// `retired`) until the registration goes, so references handed out before
// the replacement stay usable and can still be released.
struct Registration {
  quelt_module* module = nullptr;
  std::string type;
  std::string impl;
  void* table = nullptr;
  uint32_t mask = 0;
  // References handed out, counted per slot of the registry's lock: a
  // reference taken or given back under a slot held shared changes that
  // slot's count only (so threads do not pass one counter between them);
  // a reference given back on a thread whose slot has none is taken from
  // another slot under the exclusive lock. Only holders of a slot write its
  // count; anyone may read it.
  struct alignas(64) SlotCount {
    std::atomic<uint32_t> n{0};
  };
  SlotCount refs[HostReadMostlyLock::kSlots];
  std::vector<void*> retired;

  ~Registration() {
    free(table);
    for (void* t : retired) free(t);
  }
  uint32_t total() const {
    uint32_t sum = 0;
    for (const SlotCount& c : refs) sum += c.n.load(std::memory_order_relaxed);
    return sum;
  }
  // Under slot `slot` held (or the exclusive lock).
  void take(size_t slot) { refs[slot].n.store(refs[slot].n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
  bool give_back(size_t slot) {
    uint32_t n = refs[slot].n.load(std::memory_order_relaxed);
    if (n == 0) return false;
    refs[slot].n.store(n - 1, std::memory_order_relaxed);
    return true;
  }
  // Under the exclusive lock: gives back a reference of any slot.
  bool give_back_any() {
    for (size_t i = 0; i < HostReadMostlyLock::kSlots; ++i) {
      if (give_back(i)) return true;
    }
    return false;
  }
  bool holds(const void* iface) const {
    if (iface == table) return true;
    for (void* t : retired) {
      if (t == iface) return true;
    }
    return false;
  }
};

struct Registry {
  // Serializes whole starts and stops, forced module stops included, so a
  // start cannot slip in between the shutdown callbacks and the forgetting
  // of the registrations. Taken before `lock`, never while holding it.
  std::mutex lifecycle;
  // Held shared by the lookups every find makes (interface_get and
  // interface_release, module checks), exclusively by everything that
  // changes the registry.
  HostReadMostlyLock lock;
  uint32_t start_count = 0;
  std::vector<quelt_module*> modules;          // every record ever made, by first registration
  std::vector<Registration*> interfaces;       // live registrations, in registration order
  std::vector<Registration*> orphans;          // forgotten but still referenced
};

// Lives for the whole process: module records and orphaned tables may be
// reached after every manager stop.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

quelt_error_t interface_release(const void* iface);

// Copies `size` bytes of `table` and puts the host's release function into
// slot 0. Null when there is no memory.
void* copy_table(const void* table, uint32_t size) {
  void* copy = malloc(size);
  if (!copy) return nullptr;
  memcpy(copy, table, size);
  quelt_interface_release_fn release = interface_release;
  memcpy(copy, &release, sizeof(release));
  return copy;
}

// Registers or replaces (type, impl) with the registry lock held.
quelt_error_t register_locked(Registry& r, quelt_module* module, const char* type_name,
                              const char* impl_name, const void* table, uint32_t size,
                              uint32_t mask) {
  void* copy = copy_table(table, size);
  if (!copy) return kNoMemory;
  for (Registration* reg : r.interfaces) {
    if (reg->type == type_name && reg->impl == impl_name) {
      try {
        reg->retired.push_back(reg->table);
      } catch (const std::bad_alloc&) {
        free(copy);
        return kNoMemory;
      }
      reg->table = copy;
      reg->module = module;
      reg->mask = mask;
      return QUELT_SUCCESS;
    }
  }
  Registration* reg = new (std::nothrow) Registration;
  if (!reg) {
    free(copy);
    return kNoMemory;
  }
  reg->table = copy;
  try {
    reg->type = type_name;
    reg->impl = impl_name;
    reg->module = module;
    reg->mask = mask;
    r.interfaces.push_back(reg);
  } catch (const std::bad_alloc&) {
    delete reg;
    return kNoMemory;
  }
  return QUELT_SUCCESS;
}

// Drops every registration: unreferenced ones are freed, referenced ones
// wait in the orphan list for their last release.
void forget_locked(Registry& r) {
  for (Registration* reg : r.interfaces) {
    if (reg->total() == 0) {
      delete reg;
      continue;
    }
    try {
      r.orphans.push_back(reg);
    } catch (const std::bad_alloc&) {
      // Without room in the orphan list the table must stay readable for its
      // holders, so it is kept unreachable rather than freed.
    }
  }
  r.interfaces.clear();
  for (quelt_module* m : r.modules) {
    m->registered = false;
    m->shutdown = nullptr;
  }
}

const HostInterfaceRow kHostInterfaceRows[] = {
    {QUELT_IFACE_ERRORINFO, &kHostErrorinfoInterface, sizeof(kHostErrorinfoInterface)},
    {QUELT_IFACE_HANDLEMANAGER, &kHostHandlemanagerInterface, sizeof(kHostHandlemanagerInterface)},
    {QUELT_IFACE_USERINFO, &kHostUserinfoInterface, sizeof(kHostUserinfoInterface)},
    {QUELT_IFACE_KOB, &kHostKobInterface, sizeof(kHostKobInterface)},
    {QUELT_IFACE_LISTMANAGER, &kHostListmanagerInterface, sizeof(kHostListmanagerInterface)},
    {QUELT_IFACE_SERIALIZATION, &kHostSerializationInterface, sizeof(kHostSerializationInterface)},
    {QUELT_IFACE_KOB_BUILDER, &kHostKobBuilderInterface, sizeof(kHostKobBuilderInterface)},
};

// ---- operations of the manager handle ----------------------------------

quelt_error_t module_register(uint32_t id, const char*, quelt_module_shutdown_fn shutdown_callback,
                              uint32_t reserved, quelt_module** out_module) {
  if (quelt_error_t rc = host_fault_check(HostFaultPoint::ModuleRegister, nullptr)) return rc;
  if (!out_module || reserved != 0) return kInvalidArg;
  Registry& r = registry();
  std::lock_guard<HostReadMostlyLock> lock(r.lock);
  if (r.start_count == 0) return kNotInited;
  quelt_module* found = nullptr;
  for (quelt_module* m : r.modules) {
    if (m->id == id) found = m;
  }
  if (!found) {
    found = new (std::nothrow) quelt_module_s;
    if (!found) return kNoMemory;
    try {
      r.modules.push_back(found);
    } catch (const std::bad_alloc&) {
      delete found;
      return kNoMemory;
    }
    found->id = id;
  }
  if (!found->registered) {
    found->registered = true;
    found->shutdown = shutdown_callback;
  }
  *out_module = found;
  return QUELT_SUCCESS;
}

quelt_error_t module_in_use(quelt_module* module) {
  if (!module) return QUELT_SUCCESS;
  if (quelt_error_t rc = host_module_check(module, false)) return rc;
  if (module->live_count() != 0) return QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_RESOURCE_BUSY);
  return QUELT_SUCCESS;
}

quelt_error_t interface_register(quelt_module* module, const char* type_name,
                                 const char* impl_name, const void* table, uint32_t size,
                                 uint32_t capability_mask, uint32_t reserved) {
  if (quelt_error_t rc = host_fault_check(HostFaultPoint::InterfaceRegister, type_name)) {
    return rc;
  }
  if (!type_name || !impl_name || !table || size < sizeof(void*) || reserved != 0) {
    return kInvalidArg;
  }
  if (quelt_error_t rc = host_module_check(module, false)) return rc;
  Registry& r = registry();
  std::lock_guard<HostReadMostlyLock> lock(r.lock);
  if (r.start_count == 0) return kNotInited;
  return register_locked(r, module, type_name, impl_name, table, size, capability_mask);
}

quelt_error_t interface_get(const char* name, uint32_t mask, uint32_t reserved,
                            const void** out_interface) {
  if (quelt_error_t rc = host_fault_check(HostFaultPoint::InterfaceGet, name)) return rc;
  if (!name || !out_interface || reserved != 0) return kInvalidArg;
  Registry& r = registry();
  HostSharedGuard lock(r.lock);
  for (Registration* reg : r.interfaces) {
    if (reg->type == name && (reg->mask & mask) == mask) {
      reg->take(lock.slot());
      *out_interface = reg->table;
      return QUELT_SUCCESS;
    }
  }
  return kNotFound;
}

// Slot 0 of every table handed out: gives back one reference. A live
// registration's reference goes back to the slot of the calling thread
// when that slot has one; otherwise, and for an orphan, whose last
// reference frees it, under the exclusive lock.
quelt_error_t interface_release(const void* iface) {
  if (!iface) return kInvalidArg;
  Registry& r = registry();
  {
    HostSharedGuard lock(r.lock);
    for (Registration* reg : r.interfaces) {
      if (reg->holds(iface) && reg->give_back(lock.slot())) return QUELT_SUCCESS;
    }
  }
  std::lock_guard<HostReadMostlyLock> lock(r.lock);
  for (Registration* reg : r.interfaces) {
    if (reg->holds(iface)) return reg->give_back_any() ? QUELT_SUCCESS : kInvalidArg;
  }
  for (size_t i = 0; i < r.orphans.size(); ++i) {
    Registration* reg = r.orphans[i];
    if (!reg->holds(iface)) continue;
    if (!reg->give_back_any()) return kInvalidArg;
    if (reg->total() == 0) {
      r.orphans.erase(r.orphans.begin() + static_cast<ptrdiff_t>(i));
      delete reg;
    }
    return QUELT_SUCCESS;
  }
  return QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_HANDLE);
}

const quelt_manager_handle kManagerHandle = {
    /* tag */ QUELT_MANAGER_TAG,
    /* version */ QUELT_SDK_VERSION,
    /* module_register */ module_register,
    /* module_in_use */ module_in_use,
    /* interface_register */ interface_register,
    /* interface_get */ interface_get,
};

}  // namespace

void host_module_live_add(quelt_module* module, int delta) {
  if (!module) return;
  module->live[host_thread_slot(quelt_module_s::kLiveSlots)].n.fetch_add(delta, std::memory_order_relaxed);
}

quelt_error_t host_module_check(quelt_module* module, bool allow_null) {
  if (!module) return allow_null ? QUELT_SUCCESS : kInvalidArg;
  Registry& r = registry();
  HostSharedGuard lock(r.lock);
  for (quelt_module* m : r.modules) {
    if (m == module) return QUELT_SUCCESS;
  }
  return QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_HANDLE);
}

extern "C" {

quelt_error_t quelt_manager_start(const quelt_manager_handle** out_manager) {
  if (!out_manager) return kInvalidArg;
  Registry& r = registry();
  std::lock_guard<std::mutex> lifecycle(r.lifecycle);
  std::lock_guard<HostReadMostlyLock> lock(r.lock);
  if (r.start_count == 0) {
    for (const HostInterfaceRow& row : kHostInterfaceRows) {
      if (quelt_error_t rc = register_locked(r, nullptr, row.name, row.name, row.table, row.size,
                                             0)) {
        forget_locked(r);
        return rc;
      }
    }
  }
  ++r.start_count;
  *out_manager = &kManagerHandle;
  return QUELT_SUCCESS;
}

quelt_error_t quelt_manager_stop(void) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lifecycle(r.lifecycle);
  std::vector<quelt_module_shutdown_fn> callbacks;
  {
    std::lock_guard<HostReadMostlyLock> lock(r.lock);
    if (r.start_count == 0) return QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_INITED);
    if (r.start_count > 1) {
      --r.start_count;
      return QUELT_SUCCESS;
    }
    try {
      for (quelt_module* m : r.modules) {
        if (m->registered && m->shutdown) callbacks.push_back(m->shutdown);
      }
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
  }
  // The callbacks run without the registry lock: a stopping module gives
  // its interfaces back and asks the registry while it stops.
  for (quelt_module_shutdown_fn shutdown : callbacks) shutdown();
  host_locale_defaults_clear();
  std::lock_guard<HostReadMostlyLock> lock(r.lock);
  forget_locked(r);
  r.start_count = 0;
  return QUELT_SUCCESS;
}

uint32_t quelt_manager_interface_refcount(const char* name) {
  if (!name) return 0;
  Registry& r = registry();
  HostSharedGuard lock(r.lock);
  uint32_t total = 0;
  for (const Registration* reg : r.interfaces) {
    if (reg->type == name) total += reg->total();
  }
  for (const Registration* reg : r.orphans) {
    if (reg->type == name) total += reg->total();
  }
  return total;
}

uint32_t quelt_manager_module_live_count(uint32_t id) {
  Registry& r = registry();
  HostSharedGuard lock(r.lock);
  for (const quelt_module* m : r.modules) {
    if (m->id == id) return m->live_count();
  }
  return 0;
}

}  // extern "C"
