/*
 * managed_internal.h - what the provider and the service side share: the
 * package's codes, the error record, and the checks of a peer's JSON.
 */
#ifndef QUELT_MANAGED_INTERNAL_H
#define QUELT_MANAGED_INTERNAL_H

#include <nlohmann/json.hpp>

#include <string>

#include "provider_kit.h"
#include "quelt_lookup_managed.h"
#include "quelt_manager.h"

namespace managed {

constexpr uint32_t kPkg = QUELT_LOOKUP_MANAGED_PKG;
constexpr quelt_error_t kInvalidArg = QUELT_ERR(kPkg, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kNoMemory = QUELT_ERR(kPkg, QUELT_CODE_NO_MEMORY);
constexpr quelt_error_t kNotFound = QUELT_ERR(kPkg, QUELT_CODE_NOT_FOUND);
constexpr quelt_error_t kNotFoundWarn = QUELT_WARN(kPkg, QUELT_CODE_NOT_FOUND);
constexpr quelt_error_t kNotInited = QUELT_ERR(kPkg, QUELT_CODE_NOT_INITED);
constexpr quelt_error_t kInvalidFormat = QUELT_ERR(kPkg, QUELT_CODE_INVALID_FORMAT);
constexpr quelt_error_t kUnsupported = QUELT_ERR(kPkg, QUELT_CODE_UNSUPPORTED);
constexpr quelt_error_t kNotAvailable = QUELT_ERR(kPkg, QUELT_CODE_NOT_AVAILABLE);
constexpr quelt_error_t kSystem = QUELT_ERR(kPkg, QUELT_CODE_SYSTEM_ERROR);
constexpr quelt_error_t kCallOrder = QUELT_ERR(kPkg, QUELT_CODE_CALL_ORDER);
constexpr quelt_error_t kInvalidHandle = QUELT_ERR(kPkg, QUELT_CODE_INVALID_HANDLE);
constexpr quelt_error_t kAlreadyExists = QUELT_ERR(kPkg, QUELT_CODE_ALREADY_EXISTS);
constexpr quelt_error_t kInvalidInputText = QUELT_ERR(kPkg, QUELT_CODE_INVALID_INPUT_TEXT);
constexpr quelt_error_t kPayloadCreated = QUELT_WARN(kPkg, QUELT_CODE_PAYLOAD_CREATED);

constexpr int kFormatVersion = 1;

using provider_kit::record;

// Runs a public function's body, turning what the libraries throw into
// result codes: nothing crosses the C boundary.
template <class F>
quelt_error_t guarded(const char* api, F body) {
  return provider_kit::guarded(kPkg, "the managed lookup provider", api, body);
}

// A text of a peer as a message may show it: control bytes dropped, at
// most 200 bytes.
std::string shown(const std::string& text);

// True when `pairs` is an array of [key, text] pairs with keys and texts
// inside the wire bounds; `why` names `what` otherwise.
bool pairs_ok(const nlohmann::json& pairs, const char* what, std::string* why);

// Reads a result code written as "0x" and eight hex digits.
bool parse_code(const nlohmann::json& text, quelt_error_t* out);
std::string code_text(quelt_error_t code);

}  // namespace managed

#endif
