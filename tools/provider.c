/*
 * provider.c - the lookup provider behind trackfind's finds; see provider.h.
 */
#define _GNU_SOURCE /* dladdr */
#include "provider.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "demo_catalog.h"
#include "quelt_lookup_local.h"
#include "quelt_lookup_online.h"
#include "quelt_trackfind.h"
#include "report.h"
#include "text.h"

/* Short names of the lookup modes, as --mode takes them too. */
static const struct {
  const char* short_name;
  const char* mode;
} kModes[] = {
    {"local", QUELT_LOOKUPMODE_LOCAL},
    {"online", QUELT_LOOKUPMODE_ONLINE},
    {"online_nocache", QUELT_LOOKUPMODE_ONLINE_NOCACHE},
    {"online_norcache", QUELT_LOOKUPMODE_ONLINE_NORCACHE},
    {"online_cacheonly", QUELT_LOOKUPMODE_ONLINE_CACHEONLY},
    {"managed", QUELT_LOOKUPMODE_MANAGED},
};

int provider_is_online(const char* mode) {
  size_t k;
  if (!mode) return 0;
  for (k = 1; k <= 4; ++k) {
    if (strcmp(mode, kModes[k].mode) == 0) return 1;
  }
  return 0;
}

static int refuse(const char* command, const char* text) { return report_usage(command, NULL, text); }

int provider_choose(const char* command, provider_choice* c) {
  char message[400];
  size_t k;
  if (!c->mode) c->mode = c->service ? QUELT_LOOKUPMODE_ONLINE : QUELT_LOOKUPMODE_LOCAL;
  for (k = 0; k < sizeof kModes / sizeof kModes[0]; ++k) {
    if (strcmp(c->mode, kModes[k].short_name) == 0) c->mode = kModes[k].mode;
  }
  if (provider_is_online(c->mode)) {
    if (c->catalog) {
      return refuse(command,
                    "--catalog does nothing in an online mode: the service reads its own catalog; leave it out, or "
                    "leave out --mode and --service to search the catalog here");
    }
    if (!c->service) {
      snprintf(message, sizeof message,
               "the mode %s asks a lookup service; give its URL with --service URL (trackfind-server prints "
               "where it listens, for example http://127.0.0.1:8080)",
               c->mode);
      return refuse(command, message);
    }
    if (!*c->service) return refuse(command, "--service is empty; give --service URL");
    if (strcmp(c->mode, QUELT_LOOKUPMODE_ONLINE_CACHEONLY) == 0 && !c->cache) {
      return refuse(command,
                    "the mode quelt_lookupmode_online_cacheonly answers from the response cache only; give the cache "
                    "file with --cache FILE");
    }
    if (c->cache && !*c->cache) return refuse(command, "--cache is empty; give --cache FILE");
    if (c->interface && !*c->interface) return refuse(command, "--interface is empty; give --interface NAME");
    return 0;
  }
  {
    const char* online_only = c->service ? "--service" : c->cache ? "--cache" : c->interface ? "--interface" : NULL;
    if (online_only) {
      snprintf(message, sizeof message,
               "%s belongs to the online modes, and the mode is %s; give --mode online (or leave out --mode)",
               online_only, c->mode);
      return refuse(command, message);
    }
  }
  return 0;
}

/* Where the online provider's library is looked for, after the directory
 * of the manager library in use (an installed set keeps them together):
 * beside the build, where the install put it, then wherever the dynamic
 * loader finds it. */
static const char* const kOnlineLibraries[] = {
#ifdef TRACKFIND_ONLINE_LIB
    TRACKFIND_ONLINE_LIB,
#endif
#ifdef TRACKFIND_ONLINE_LIB_INSTALLED
    TRACKFIND_ONLINE_LIB_INSTALLED,
#endif
    "libquelt_lookup_online.so.3",
};

typedef quelt_error_t (*online_start_fn)(const quelt_manager_handle*, const quelt_lookup_online_settings*);
typedef quelt_error_t (*online_stop_fn)(void);

static int begin_online(provider_session* p, const quelt_manager_handle* manager, const provider_choice* c) {
  char why[700];
  const char* first_error = NULL;
  char first[400];
  online_start_fn start;
  quelt_lookup_online_settings settings;
  quelt_error_t rc;
  size_t k;
  {
    Dl_info info;
    const char* slash;
    if (dladdr((void*)quelt_manager_start, &info) && info.dli_fname && (slash = strrchr(info.dli_fname, '/'))) {
      char beside[4200];
      int n = snprintf(beside, sizeof beside, "%.*s/%s", (int)(slash - info.dli_fname), info.dli_fname,
                       kOnlineLibraries[sizeof kOnlineLibraries / sizeof kOnlineLibraries[0] - 1]);
      if (n > 0 && (size_t)n < sizeof beside) p->library = dlopen(beside, RTLD_NOW | RTLD_LOCAL);
    }
  }
  for (k = 0; k < sizeof kOnlineLibraries / sizeof kOnlineLibraries[0] && !p->library; ++k) {
    p->library = dlopen(kOnlineLibraries[k], RTLD_NOW | RTLD_LOCAL);
    if (!p->library && !first_error) {
      const char* e = dlerror();
      text_cut(e ? e : "not found", 300, first, sizeof first);
      first_error = first;
    }
  }
  if (!p->library) {
    snprintf(why, sizeof why, "the online lookup provider could not be loaded (%s)", first_error);
    return report_plain("starting the online lookup provider", why,
                        "install libquelt_lookup_online.so beside the other quelt libraries");
  }
  start = (online_start_fn)dlsym(p->library, "quelt_lookup_online_start");
  p->stop = dlsym(p->library, "quelt_lookup_online_stop");
  if (!start || !p->stop) {
    p->stop = NULL;
    return report_plain("starting the online lookup provider", "its library lacks the provider's start and stop",
                        "install a libquelt_lookup_online.so of the same release as this tool");
  }
  memset(&settings, 0, sizeof settings);
  settings.size = sizeof settings;
  settings.service_url = c->service;
  settings.cache_path = c->cache;
  rc = start(manager, &settings);
  if (rc != 0) {
    p->stop = NULL;
    if (QUELT_CODE(rc) == QUELT_CODE_INVALID_ARG) {
      return report_failure("--service", rc, NULL, "give it as http://HOST:PORT or https://HOST:PORT[/PATH]");
    }
    if (c->cache) {
      char quoted[200];
      char what[300];
      text_cut(c->cache, 150, quoted, sizeof quoted);
      snprintf(what, sizeof what, "opening the response cache %s", quoted);
      /* The provider's message says what to do with the file. */
      return report_failure(what, rc, NULL, "");
    }
    return report_failure("starting the online lookup provider", rc, NULL, NULL);
  }
  return 0;
}

int provider_begin(provider_session* p, const quelt_manager_handle* manager, const provider_choice* c) {
  char quoted[200];
  char what[300];
  quelt_error_t rc;
  int status;
  memset(p, 0, sizeof *p);
  if (provider_is_online(c->mode)) return begin_online(p, manager, c);
  if (c->catalog) {
    p->catalog = c->catalog;
  } else {
    if ((status = demo_catalog_ready(p->demo, sizeof p->demo)) != 0) return status;
    p->catalog = p->demo;
  }
  rc = quelt_lookup_local_start(manager, p->catalog);
  if (rc != 0) {
    text_cut(p->catalog, 150, quoted, sizeof quoted);
    snprintf(what, sizeof what, "opening the catalog %s", quoted);
    return report_failure(what, rc, NULL, NULL);
  }
  p->local_started = 1;
  return 0;
}

void provider_end(provider_session* p) {
  if (p->local_started) quelt_lookup_local_stop();
  p->local_started = 0;
  if (p->stop) ((online_stop_fn)p->stop)();
  p->stop = NULL;
  /* The library stays loaded: the manager may still hold its table until
   * it stops, and unloading gains a process that is about to end nothing. */
}

/* The tool's advice for an online failure of `code_number`, and whether
 * the provider's own advice (the message's last "; " clause, which names
 * its options rather than the tool's) gives way to it. */
static const char* online_advice(unsigned code_number, int* replaces) {
  *replaces = 1;
  switch (code_number) {
    case QUELT_CODE_NOT_AVAILABLE:
      /* The provider's advice (start the service, correct its URL, check
       * its certificate) fits the tool's user as it stands. */
      *replaces = 0;
      return "start trackfind-server, or give --service the URL it prints when it listens";
    case QUELT_CODE_TIMEOUT:
      return "check that the service runs and is not overloaded, then try again";
    case QUELT_CODE_INVALID_FORMAT:
      return "check that --service names a trackfind-server and not another program, then try again";
    case QUELT_LOOKUP_ONLINE_CODE_HTTP:
      /* The service's own message follows the status, advice and all. */
      *replaces = 0;
      return "check that --service names a trackfind-server (scheme, host, port and path prefix), and see the "
             "service's log";
    case QUELT_CODE_NOT_FOUND:
      *replaces = 0;
      return "the cache-only mode answers from --cache alone: run the find once with --mode online to fill it";
    default:
      return NULL;
  }
}

int provider_report(const provider_session* p, const char* what, quelt_error_t code, const char* advice) {
  const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
  char message[1200];
  const char* text = NULL;
  int replaces = 0;
  const char* ours;
  if (!p->stop) return report_failure(what, code, NULL, advice);
  ours = online_advice(QUELT_CODE(code), &replaces);
  if (info && info->code == code && info->message && *info->message) {
    char* cut;
    text_cut(info->message, sizeof message - 1, message, sizeof message);
    cut = strrchr(message, ';');
    if (ours && replaces && cut && cut[1] == ' ') *cut = '\0';
    /* A message that says what to do keeps the word. */
    if (ours && !replaces && strstr(message, "; ")) ours = "";
    text = message;
  }
  /* An empty advice keeps report_failure from adding its own words. */
  return report_failure(what, code, text, advice ? advice : ours);
}
