// The host's own interface tables, each defined beside the operations it
// holds and registered by the manager at its first start.
#ifndef QUELT_HOST_TABLES_H
#define QUELT_HOST_TABLES_H

#include "quelt_host_interfaces.h"

extern const quelt_errorinfo_interface kHostErrorinfoInterface;
extern const quelt_handlemanager_interface kHostHandlemanagerInterface;
extern const quelt_userinfo_interface kHostUserinfoInterface;
extern const quelt_kob_interface kHostKobInterface;
extern const quelt_listmanager_interface kHostListmanagerInterface;
extern const quelt_serialization_interface kHostSerializationInterface;
extern const quelt_kob_builder_interface kHostKobBuilderInterface;

// Gives back the references the manager holds on default locales.
void host_locale_defaults_clear();

#endif
