/*
 * provider.h - the lookup provider behind trackfind's finds: the local
 * catalog, or the online provider (libquelt_lookup_online.so), loaded only
 * when an online lookup mode is asked for, talking to a trackfind-server.
 *
 * Conventions:
 *  1. --mode takes a lookup mode's full name or its short name (local,
 *     online, online_nocache, online_norcache, online_cacheonly, managed);
 *     --service URL alone selects the online mode.
 *  2. The online modes need --service URL and take --cache FILE (the
 *     response cache) and --interface NAME (the network interface the
 *     calls leave from); they read no catalog, so --catalog is refused
 *     there, as --service, --cache and --interface are in the other modes.
 *  3. The functions report their errors (report.h) and return the exit
 *     status to end with, or 0.
 */
#ifndef TRACKFIND_PROVIDER_H
#define TRACKFIND_PROVIDER_H

#include <stddef.h>

#include "quelt_manager.h"

/* What the command line chose. */
typedef struct {
  const char* mode;      /* the lookup mode's full name, after provider_choose */
  const char* catalog;   /* --catalog, null: the demo catalog */
  const char* service;   /* --service URL */
  const char* cache;     /* --cache FILE */
  const char* interface; /* --interface NAME */
} provider_choice;

/* Puts the full mode name into c->mode (short names expanded, --service
 * alone meaning the online mode, no mode at all the local one) and checks
 * that the options fit the mode (convention 2). `command` names the
 * command in messages. Returns 0 or EXIT_USAGE. */
int provider_choose(const char* command, provider_choice* c);

/* True for the four online modes. */
int provider_is_online(const char* mode);

/* A started provider. */
typedef struct {
  int local_started;
  void* library; /* the online provider's library, while loaded */
  void* stop;    /* its stop function */
  const char* catalog; /* the local catalog in use: --catalog or `demo` */
  char demo[4200];
} provider_session;

/* Starts the provider of the choice with `manager`: the local one on the
 * catalog (the demo catalog made ready when none is given), or the online
 * one on the service. Returns 0 or the exit status; provider_end is due
 * either way. */
int provider_begin(provider_session* p, const quelt_manager_handle* manager, const provider_choice* c);

/* Stops what provider_begin started; the manager is stopped after it. */
void provider_end(provider_session* p);

/* report_failure (report.h) of a find that failed with `code`; in an
 * online mode with the tool's advice for the service's failures in place
 * of the provider's, which names the provider's options. `advice`, the
 * command's own, goes first. Returns the exit status. */
int provider_report(const provider_session* p, const char* what, quelt_error_t code, const char* advice);

#endif /* TRACKFIND_PROVIDER_H */
