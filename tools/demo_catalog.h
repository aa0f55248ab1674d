/*
 * demo_catalog.h - the demo catalog trackfind uses when no --catalog is
 * given: data/demo/catalog.json imported into the user's cache directory.
 *
 * Conventions:
 *  1. The catalog lives in $XDG_CACHE_HOME/quelt_trackfind/, else in
 *     $HOME/.cache/quelt_trackfind/, else under the home directory of the
 *     user's password entry; a relative variable is ignored. It is never put
 *     in a shared temporary directory.
 *  2. The quelt_trackfind directory is made with mode 0700 and must belong
 *     to the user and be closed to writes by others, so no other user can
 *     plant a catalog in it.
 *  3. A build goes to a temporary file in that directory, renamed into
 *     place once the catalog is complete and checked, so a run cut short
 *     never leaves a half-built catalog under the demo's name. A catalog
 *     found without albums, failing its check, or older than the demo's
 *     source is built again.
 *  4. The functions report their errors (report.h) and return the exit
 *     status to end with, or 0.
 */
#ifndef TRACKFIND_DEMO_CATALOG_H
#define TRACKFIND_DEMO_CATALOG_H

#include <stddef.h>

/* Writes the demo catalog's path into `path`, making nothing. */
int demo_catalog_path(char* path, size_t size);

/* Writes the demo catalog's path into `path` and makes sure a sound demo
 * catalog is there, building it when it is missing or unsound. */
int demo_catalog_ready(char* path, size_t size);

#endif /* TRACKFIND_DEMO_CATALOG_H */
