/*
 * corx_hdo.h - the data tree: nodes with named child nodes, named text
 * values and text attributes, built from XML and read with gpath paths.
 *
 * Conventions:
 *  1. Every operation returns 0 or a result code of package QUELT_PKG_HDO
 *     (0x11); "nothing there" is the warning 0x10110003. Out-parameters are
 *     written only when an operation returns 0.
 *  2. Names of children, values and attributes match regardless of ASCII
 *     letter case; several children or values may share a name and keep the
 *     order in which they were added.
 *  3. The nodes of one tree live and die together. Every handle on any node
 *     of a tree (a reference from corx_hdo_create_from_xml,
 *     corx_hdo_node_create, corx_hdo_node_addref, ...) keeps the whole tree
 *     alive; the tree is destroyed when the last handle on any of its nodes
 *     is released. A node reached by a read (child, parent) carries no handle
 *     of its own: it stays valid while the caller holds a handle in its tree.
 *  4. Texts, values and nodes handed out by reads belong to the tree.
 *  5. Nodes and values carry their own recursive locks, so one tree may be
 *     read and referenced from several threads.
 */
#ifndef CORX_HDO_H
#define CORX_HDO_H

#include <stdint.h>

#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Tags of live nodes and values. */
#define CORX_HDO_NODE_TAG 0xA12BCDEFu
#define CORX_HDO_VALUE_TAG 0xABC12DEFu

/* Flags of children and values (and, for READ_ONLY and UNIQUE, of nodes). */
/* Counted apart: skipped by counts over all names and by positional reads. */
#define CORX_HDO_HIDDEN 0x10u
/* Adding under an existing name replaces the first entry of that name. */
#define CORX_HDO_REPLACE 0x20u
/* On a node: adding a value fails with QUELTERR_READ_ONLY. */
#define CORX_HDO_READ_ONLY 0x40u
/* Adding a value under an existing name is refused with the warning
 * QUELTWARN_VALUE_EXISTS (0x10110527). */
#define CORX_HDO_UNIQUE 0x80u

/* Value kinds. */
#define CORX_HDO_VALUE_TEXT 1u  /* an owned NUL-terminated copy */
#define CORX_HDO_VALUE_BYTES 2u /* owned bytes */
#define CORX_HDO_VALUE_FOREIGN 3u /* caller's data, given to a release callback */

typedef struct corx_hdo_node corx_hdo_node;
typedef struct corx_hdo_value corx_hdo_value;

/* ---- the public operations -------------------------------------------------- */

/* Builds a tree from a NUL-terminated XML text and returns its top node with
 * one handle; `out_root_name` (optional) receives a copy of the root
 * element's name, freed with mem_free. Errors: NOT_INITED (0x90110007) while
 * corx_hdo is not started, INVALID_ARG, NO_MEMORY, the XML reader's codes
 * (package 0x0C). On failure nothing built is left. */
quelt_error_t corx_hdo_create_from_xml(const char* xml, corx_hdo_node** out_tree,
                                       char** out_root_name);

/* Evaluates `path` from `tree` under its lock and returns the text of match
 * number `index` (0 = first). `variables` (optional) holds the text values
 * read by '%' steps. The text belongs to the tree; it is null when the match
 * is a value without text. No match: 0x10110003. Errors: INVALID_ARG,
 * HANDLE_MISMATCH (0x90110321), PATH_SYNTAX (0x90110366), NO_MEMORY. */
quelt_error_t corx_hdo_gpath_get_string(corx_hdo_node* tree, const char* path,
                                        corx_hdo_node* variables, uint32_t index,
                                        const char** out_text);

/* Releases the caller's handle on `tree` (null: success; not a node:
 * HANDLE_MISMATCH). */
quelt_error_t corx_hdo_release(corx_hdo_node* tree);

/* ---- nodes ---------------------------------------------------------------------- */

/* A new empty node with one handle. Errors: NOT_INITED, INVALID_ARG,
 * NO_MEMORY. */
quelt_error_t corx_hdo_node_create(corx_hdo_node** out_node);
/* Takes one more handle on `node` (and so on its tree). */
quelt_error_t corx_hdo_node_addref(corx_hdo_node* node);
/* Gives back one handle; the last handle in a tree destroys the tree. */
quelt_error_t corx_hdo_node_release(corx_hdo_node* node);
/* The node whose children hold `node`; none: 0x10110003. */
quelt_error_t corx_hdo_node_parent(corx_hdo_node* node, corx_hdo_node** out_parent);
/* Copies `node`: its visible values are shared with the copy; with `deep`
 * its attributes are cloned and its visible children copied deeply too. The
 * copy is a new tree with one handle. */
quelt_error_t corx_hdo_node_copy(corx_hdo_node* node, corx_hdo_node** out_copy, int deep);
/* Sets the node's own flags (READ_ONLY, UNIQUE, REPLACE act on its values). */
quelt_error_t corx_hdo_node_flags_set(corx_hdo_node* node, uint32_t flags);
/* Replaces the node's attribute map by `attributes` (owned from then on;
 * null clears it). */
quelt_error_t corx_hdo_node_attributes_set(corx_hdo_node* node, struct corx_stringmap* attributes);

/* ---- children ---------------------------------------------------------------------- */

/* Adds `child` under `name` after the other children of that name. A child
 * that already sits in a tree is deep-copied and the copy added; the node
 * passed in stays where it was. The caller's handle on `child` stays the
 * caller's. Errors: INVALID_ARG (null, or a node added to itself),
 * NO_MEMORY. */
quelt_error_t corx_hdo_child_add(corx_hdo_node* parent, const char* name, corx_hdo_node* child,
                                 uint32_t flags);
/* Children named `name`, hidden ones included; null or empty name: every
 * child that is not hidden. */
quelt_error_t corx_hdo_child_count(corx_hdo_node* node, const char* name, uint32_t* out_count);
/* Child number `index` of that name; empty or null name: visible child
 * number `index` over all names. None: 0x10110003. */
quelt_error_t corx_hdo_child_get(corx_hdo_node* node, const char* name, uint32_t index,
                                 corx_hdo_node** out_child);
/* Takes child number `index` of that name out of `node`; it becomes a tree
 * of its own. With `out_child` the caller receives it with one handle,
 * otherwise it is released. */
quelt_error_t corx_hdo_child_remove(corx_hdo_node* node, const char* name, uint32_t index,
                                    corx_hdo_node** out_child);

/* ---- values ------------------------------------------------------------------------- */

/* Creates a text value (own copies of name and text) and adds it to `node`
 * with `flags`. `out_value` (optional) receives the value without a
 * reference of its own. Errors: INVALID_ARG, NO_MEMORY, READ_ONLY
 * (0x90110005); the warning VALUE_EXISTS (0x10110527) when UNIQUE refuses
 * it. */
quelt_error_t corx_hdo_value_create_text(corx_hdo_node* node, const char* name, const char* text,
                                         uint32_t flags, corx_hdo_value** out_value);
/* Adds an existing value under its own name, taking a reference on it; the
 * caller keeps its own reference whatever the outcome. */
quelt_error_t corx_hdo_value_add(corx_hdo_node* node, corx_hdo_value* value, uint32_t flags);
/* Values named `name`, hidden ones included; null or empty name: every
 * value that is not hidden. */
quelt_error_t corx_hdo_value_count(corx_hdo_node* node, const char* name, uint32_t* out_count);
/* Value number `index` of that name; empty or null name: visible value
 * number `index` over all names. None: 0x10110003; a damaged entry:
 * TYPE_MISMATCH (0x90110360). */
quelt_error_t corx_hdo_value_get(corx_hdo_node* node, const char* name, uint32_t index,
                                 corx_hdo_value** out_value);
/* Takes one more reference on `value`. */
quelt_error_t corx_hdo_value_addref(corx_hdo_value* value);
/* Gives back one reference; the last frees the value and its data. */
quelt_error_t corx_hdo_value_release(corx_hdo_value* value);
/* The value's name and, for a text value, its text (null otherwise). */
quelt_error_t corx_hdo_value_name(corx_hdo_value* value, const char** out_name);
quelt_error_t corx_hdo_value_text(corx_hdo_value* value, const char** out_text);
/* Replaces the value's attribute map by `attributes` (owned from then on). */
quelt_error_t corx_hdo_value_attributes_set(corx_hdo_value* value,
                                            struct corx_stringmap* attributes);

/* ---- attributes ------------------------------------------------------------------------ */

/* The node's (or value's) attribute `name`; none: 0x10110003. */
quelt_error_t corx_hdo_attribute_get(corx_hdo_node* node, const char* name, const char** out_text);
quelt_error_t corx_hdo_value_attribute_get(corx_hdo_value* value, const char* name,
                                           const char** out_text);

#ifdef __cplusplus
}
#endif

#endif /* CORX_HDO_H */
