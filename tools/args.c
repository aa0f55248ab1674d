/*
 * args.c - numbers, quoting and option parsing for trackfind's command line.
 *
 * getopt_long is not used: it takes the next argument as a required value
 * even when that argument is another option ("--album --help"), which is
 * the mistake this parser exists to refuse.
 */
#include "args.h"

#include "text.h"

#include <stdio.h>
#include <string.h>

/* Turns an argument vector into option values and positionals, and reads numeric texts against a
   range. args_parse walks the arguments once: args_is_flag separates positionals from options,
   args_find maps a flag to its table row, and args_value fills the slot with the same index,
   moving the shared argument index on when it takes the next argument. Stored values and
   positionals point into the argument vector, so it must outlive them. The two number readers work
   on a text alone and write their result only on success. */
int args_is_flag(const char* arg) {
  if (!arg || arg[0] != '-') return 0;
  if (arg[1] == '-') return 1;
  return (arg[1] >= 'a' && arg[1] <= 'z') || (arg[1] >= 'A' && arg[1] <= 'Z');
}

static int is_blank(char c) { return c == ' ' || c == '\t'; }

int args_number(const char* name, const char* text, uint64_t min, uint64_t max, uint64_t* out, char* error,
                size_t error_size) {
  char quoted[200];
  const char* p = text ? text : "";
  const char* digits;
  uint64_t value = 0;
  int too_big = 0;
  text_quote(text, quoted, sizeof quoted);
  while (is_blank(*p)) ++p;
  digits = p;
  while (*p >= '0' && *p <= '9') {
    unsigned digit = (unsigned)(*p - '0');
    /* Tests before multiplying, so value never wraps: at 1844674407370955161 a further 5 still
       fits exactly, while a 6 sets too_big. Scanning goes on after an overflow, so trailing junk
       is still reported as not a number rather than as out of range. */
    if (value > (UINT64_MAX - digit) / 10) {
      too_big = 1;
    } else {
      value = value * 10 + digit;
    }
    ++p;
  }
  {
    const char* rest = p;
    while (is_blank(*rest)) ++rest;
    /* Either no digit was read or something other than blanks follows the digits, as in "12 3".
       Text of blanks alone also lands here and is reported as empty. */
    if (p == digits || *rest) {
      if (*digits == '\0') {
        snprintf(error, error_size, "%s is empty; give a number from %llu to %llu", name, (unsigned long long)min,
                 (unsigned long long)max);
        return -1;
      }
      const char* why = "is not a whole number in decimal digits";
      if (*digits == '-' && digits[1] >= '0' && digits[1] <= '9') {
        why = "is negative";
      } else if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        why = "is hexadecimal";
      } else if (*digits == '+') {
        why = "has a sign";
      }
      snprintf(error, error_size, "%s '%s' %s; give a decimal number from %llu to %llu", name, quoted, why,
               (unsigned long long)min, (unsigned long long)max);
      return -1;
    }
  }
  if (too_big || value < min || value > max) {
    snprintf(error, error_size, "%s '%s' is out of range; give a number from %llu to %llu", name, quoted,
             (unsigned long long)min, (unsigned long long)max);
    return -1;
  }
  *out = value;
  return 0;
}

int args_find(const char* arg, const args_option* options, size_t count) {
  const char* inline_value = strchr(arg, '=');
  size_t name_length = inline_value ? (size_t)(inline_value - arg) : strlen(arg);
  size_t k;
  for (k = 0; k < count; ++k) {
    /* Comparing lengths first makes the match exact: "--album=x" matches "--album" on 7
       characters, but "--alb" does not. */
    if (strlen(options[k].name) == name_length && strncmp(options[k].name, arg, name_length) == 0) return (int)k;
  }
  return -1;
}

int args_value(const args_option* option, int argc, char** argv, int* i, const char** out, char* error,
               size_t error_size) {
  const char* inline_value = strchr(argv[*i], '=');
  char quoted[200];
  if (!option->value) {
    if (inline_value) {
      snprintf(error, error_size, "%s takes no value; give it alone", option->name);
      return -1;
    }
    *out = "";
    return 0;
  }
  if (inline_value) {
    *out = inline_value + 1;
    return 0;
  }
  /* A lone "-" or "-5" is not a flag and is taken as the value. The increment leaves the caller's
     index on the value, so the loop in args_parse steps past it instead of reading it as a
     positional. */
  if (*i + 1 < argc && !args_is_flag(argv[*i + 1])) {
    *out = argv[++*i];
    return 0;
  }
  if (*i + 1 < argc) {
    text_quote(argv[*i + 1], quoted, sizeof quoted);
    snprintf(error, error_size,
             "%s needs its value %s, but the option '%s' follows it; give %s %s (or %s=%s when the value "
             "starts with '-')",
             option->name, option->value, quoted, option->name, option->value, option->name, option->value);
    return -1;
  }
  snprintf(error, error_size, "%s needs its value %s; give %s %s", option->name, option->value, option->name,
           option->value);
  return -1;
}

void args_list(const args_option* options, size_t count, char* out, size_t size) {
  size_t i, used = 0;
  if (size == 0) return;
  out[0] = '\0';
  /* snprintf returns the length it wanted, so after a cut name used can reach or pass size; the
     loop must then stop before size - used wraps around. */
  for (i = 0; i < count && used < size; ++i) {
    int n = snprintf(out + used, size - used, "%s%s", i == 0 ? "" : (i + 1 == count ? " or " : ", "),
                     options[i].name);
    if (n < 0) break;
    used += (size_t)n;
  }
}

int args_parse(const char* where, int argc, char** argv, const args_option* options, size_t count,
               char** positional, args_parsed* out, char* error, size_t error_size) {
  int i;
  memset(out, 0, sizeof *out);
  out->positional = positional;
  /* The given array has a fixed number of slots, and row indexes go into it unchecked below. */
  if (count > ARGS_MAX_OPTIONS) {
    snprintf(error, error_size, "%s: too many options in the table", where);
    return -1;
  }
  for (i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    int k;
    if (!args_is_flag(arg)) {
      positional[out->positional_count++] = argv[i];
      continue;
    }
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      out->help = 1;
      return 0;
    }
    k = args_find(arg, options, count);
    if (k < 0) {
      char quoted[200];
      char names[400];
      text_quote(arg, quoted, sizeof quoted);
      if (count == 0) {
        snprintf(error, error_size, "%s takes no option '%s'", where, quoted);
      } else {
        args_list(options, count, names, sizeof names);
        snprintf(error, error_size, "no option '%s'; the options of %s are %s", quoted, where, names);
      }
      return -1;
    }
    /* The slot is non-null even after an empty inline value, so "--album= --album=x" counts as
       given twice. */
    if (out->given[k] && options[k].value) {
      snprintf(error, error_size, "%s is given twice; give it once", options[k].name);
      return -1;
    }
    if (args_value(&options[k], argc, argv, &i, &out->given[k], error, error_size) != 0) return -1;
  }
  return 0;
}

/* "1.5" for 1500000 us, "90" for 90000000. */
static void format_seconds(uint64_t us, char* out, size_t size) {
  if (us % 1000000 == 0) {
    snprintf(out, size, "%llu", (unsigned long long)(us / 1000000));
  } else {
    char fraction[8];
    size_t n;
    snprintf(fraction, sizeof fraction, "%06llu", (unsigned long long)(us % 1000000));
    /* Strips trailing zeros: 1500000 leaves "500000", then "5", giving "1.5". The remainder is not
       zero here, so at least one digit stays after the point. */
    for (n = strlen(fraction); n > 0 && fraction[n - 1] == '0'; --n) fraction[n - 1] = '\0';
    snprintf(out, size, "%llu.%s", (unsigned long long)(us / 1000000), fraction);
  }
}

int args_seconds(const char* name, const char* text, uint64_t min_us, uint64_t max_us, uint64_t* out_us,
                 char* error, size_t error_size) {
  char quoted[200];
  char low[32], high[32];
  const char* p = text ? text : "";
  const char* start;
  uint64_t whole = 0, fraction = 0, scale = 100000;
  int too_big = 0, digits = 0;
  text_quote(text, quoted, sizeof quoted);
  format_seconds(min_us, low, sizeof low);
  format_seconds(max_us, high, sizeof high);
  while (is_blank(*p)) ++p;
  start = p;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    /* Whole seconds stay at or below 10000000000009, so multiplying by 1000000 and adding the
       fraction below still fits in 64 bits. */
    if (whole > 1000000000000ull) {
      too_big = 1;
    } else {
      whole = whole * 10 + (uint64_t)(*p - '0');
    }
  }
  if (*p == '.') {
    ++p;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
      /* The first decimal is worth 100000 us, so "1.25" adds 200000 and 50000. After the sixth
         decimal scale is 0, and further digits are accepted but add nothing. */
      fraction += (uint64_t)(*p - '0') * scale;
      scale /= 10;
    }
  }
  while (is_blank(*p)) ++p;
  if (*start == '\0') {
    snprintf(error, error_size, "%s is empty; give seconds from %s to %s", name, low, high);
    return -1;
  }
  /* Digits on both sides of the point count together, so ".5" and "5." pass while "." alone is
     refused. */
  if (*p || digits == 0) {
    const char* why = "is not a number of seconds in decimal digits";
    if (*start == '-') why = "is negative";
    snprintf(error, error_size, "%s '%s' %s; give seconds from %s to %s, such as 1.5", name, quoted, why, low,
             high);
    return -1;
  }
  if (too_big || whole * 1000000 + fraction < min_us || whole * 1000000 + fraction > max_us) {
    snprintf(error, error_size, "%s '%s' is out of range; give seconds from %s to %s", name, quoted, low, high);
    return -1;
  }
  *out_us = whole * 1000000 + fraction;
  return 0;
}
