#pragma once

// Which version of a file a server holds: its size and its strong validators
// (RFC 9110, 8.8). Bytes fetched at different times belong in one file only
// when the server vouches that they are of the same version: every range
// request carries If-Range, and an answer whose validators or size differ
// from the ones the download started with means the file was replaced.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "net/response_head.h"

namespace kelto {

struct FileVersion {
  int64_t size = -1;         // bytes; -1 (or 0) when the server does not tell
  std::string etag;          // a strong entity tag as sent, quotes included; empty when none
  std::string lastModified;  // the Last-Modified date as sent; empty when none
};

// The strong ETag of an answer: empty when it has none or a weak one (W/"..."),
// which says nothing about the bytes.
std::string strongETag(const Headers& headers);

// The validators of an answer, with `size` as the file's total it names.
FileVersion versionOf(const Headers& headers, int64_t size);

// The value of If-Range for a download of `known`: its ETag, else its
// Last-Modified date; empty when it has neither (no If-Range is sent).
std::string ifRangeValue(const FileVersion& known);

// How `seen` (an answer of the server) differs from `known` (the version the
// download holds bytes of), as the user-facing text; nothing when nothing
// shows a difference. Only what both name is compared: the sizes when both
// are positive; the ETags when both have one, else the Last-Modified dates.
std::optional<Error> versionChange(const FileVersion& known, const FileVersion& seen);

}  // namespace kelto
