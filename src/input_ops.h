/*
 * input_ops.h - the input operations of a single query run on any input
 * set, so a batch entry is filled exactly as a query is. Each records its
 * outcome under the single query operation's API name with that
 * operation's message, logs an error-class result, and returns the
 * translated result. The caller serializes access to `inputs`.
 */
#ifndef TRACKFIND_INPUT_OPS_H
#define TRACKFIND_INPUT_OPS_H

#include "query.h"

[[nodiscard]] quelt_error_t trackfind_input_op_toc_string(trackfind_input_set* inputs, const char* toc);
[[nodiscard]] quelt_error_t trackfind_input_op_add_toc_offset(trackfind_input_set* inputs, uint32_t offset);
[[nodiscard]] quelt_error_t trackfind_input_op_text(trackfind_input_set* inputs, const char* field,
                                                    const char* text);
/* The argument checks of the query operation come first. */
[[nodiscard]] quelt_error_t trackfind_input_op_fp_data(trackfind_input_set* inputs, const char* fp_data,
                                                       const char* data_type);
[[nodiscard]] quelt_error_t trackfind_input_op_kob(trackfind_input_set* inputs, quelt_kob_handle kob);

#endif /* TRACKFIND_INPUT_OPS_H */
