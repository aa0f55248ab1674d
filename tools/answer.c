/* answer.c - reading the module's answers for printing. */
#include "answer.h"

#include <stddef.h>
#include <string.h>

/* Looks up texts in a kob one or two levels down and hands the caller the child that holds the
   text, so the text lasts until that child is released. */
const char* answer_text(quelt_kob_handle kob, const char* key) {
  const char* text = NULL;
  if (quelt_manager_kob_value_get(kob, key, 1, &text) != 0) return NULL;
  return text;
}

const char* answer_display(quelt_kob_handle kob, const char* key, quelt_kob_handle* holder) {
  quelt_kob_handle child = NULL;
  *holder = NULL;
  if (quelt_manager_kob_child_get(kob, key, 1, 0, &child) != 0) return NULL;
  if (strcmp(key, "quelt_ctx_artist!") == 0) {
    quelt_kob_handle name = NULL;
    int rc = quelt_manager_kob_child_get(child, "quelt_ctx_name!off", 1, 0, &name);
    quelt_manager_kob_release(child);
    if (rc != 0) return NULL;
    child = name;
  }
  *holder = child;
  /* The holder is already set here, so a null text can still leave a child to release. */
  return answer_text(child, "quelt_val_display");
}
