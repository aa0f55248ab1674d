/* The shared module is linked from the trackfind_core archive; a library
 * target needs at least one source of its own. */
typedef int quelt_trackfind_empty_unit;
