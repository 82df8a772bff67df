#pragma once

// Which version of a file a server holds: its size and its strong validators
// (RFC 9110, 8.8). Bytes fetched at different times belong in one file only
// when the server vouches that they are of the same version: every range
// request carries If-Range, and an answer whose validators or size differ
// from the ones the download started with means the file was replaced.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/response_head.h"

namespace kelto {

struct FileVersion {
  int64_t size = -1;         // bytes; -1 (or 0) when the server does not tell
  std::string etag;          // a strong entity tag as sent, quotes included; empty when none
  std::string lastModified;  // the Last-Modified date as sent; empty when none
  // The date is a strong validator: it lies at least one second before the
  // Date of the answer that gave it (RFC 9110, 8.8.2.2). A file may change
  // twice within the second of its date, so a date that is not older than
  // its answer tells a change apart only when it differs.
  bool lastModifiedStrong = false;
};

// The strong ETag of an answer: empty when it has none or a weak one (W/"..."),
// which says nothing about the bytes.
std::string strongETag(const Headers& headers);

// The validators of an answer, with `size` as the file's total it names.
FileVersion versionOf(const Headers& headers, int64_t size);

// True when `lastModified` lies at least one second before `date`; false
// when either is missing or no HTTP date.
bool strongDate(std::string_view lastModified, std::string_view date);

// The value of If-Range for a download of `known`: its ETag, else its
// Last-Modified date when that is strong; empty otherwise (no If-Range is
// sent: RFC 9110, 13.1.5, allows no weak validator there).
std::string ifRangeValue(const FileVersion& known);

// How `seen` (an answer of the server) differs from `known` (the version the
// download holds bytes of), as the user-facing text; nothing when nothing
// shows a difference. Only what both name is compared: the sizes when both
// are positive; the ETags when both have one, else the Last-Modified dates.
std::optional<Error> versionChange(const FileVersion& known, const FileVersion& seen);

}  // namespace kelto
