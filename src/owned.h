/*
 * owned.h - owning guards for the module's reference-counted and heap
 * objects, so every early return gives back what was taken.
 */
#ifndef TRACKFIND_OWNED_H
#define TRACKFIND_OWNED_H

#include <memory>

#include "corx_stringmap.h"
#include "internal.h"

struct trackfind_response;
void trackfind_response_release(trackfind_response* response);

/* One reference on a data object, released with the kob interface. */
struct TrackfindKobReleaser {
  void operator()(quelt_kob_s* kob) const noexcept { g_trackfind.kob->kob_release(kob); }
};
using OwnedKob = std::unique_ptr<quelt_kob_s, TrackfindKobReleaser>;

struct TrackfindResponseReleaser {
  void operator()(trackfind_response* response) const noexcept { trackfind_response_release(response); }
};
using OwnedResponse = std::unique_ptr<trackfind_response, TrackfindResponseReleaser>;

struct TrackfindMapDeleter {
  void operator()(corx_stringmap* map) const noexcept { corx_stringmap_delete(map); }
};
using OwnedMap = std::unique_ptr<corx_stringmap, TrackfindMapDeleter>;

#endif /* TRACKFIND_OWNED_H */
