#pragma once
#include <string>
#include <string_view>

namespace tembrel::util {

// A random UUID version 4 (RFC 9562) from the cryptographic source: 36 lowercase characters,
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" with y one of 8, 9, a, b.
std::string new_uuid_v4();

// Whether `text` is a UUID in the 8-4-4-4-12 hex form (either case, any version).
bool is_uuid(std::string_view text);

// Whether `text` is a UUID in one of its four usual written forms: 8-4-4-4-12 as `is_uuid`
// takes it, 32 hex digits, 8-4-4-4-12 in braces, or 8-4-4-4-12 after "urn:uuid:".
bool is_uuid_any_form(std::string_view text);

}  // namespace tembrel::util
