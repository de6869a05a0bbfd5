#pragma once
// The collaboration hub's records: the sections of a shared project as the
// plan (.tamlix/collab.json, collab_share) and the sections file
// (.tamlix/sections.json) hold them, and who holds which section (claims.json).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::collab {

// One section of the project's plan; id, name and paths must be given.
struct Section {
  std::string id;
  std::string name;
  std::vector<std::string> paths;
  std::string area;  // key of the project's part; empty is the part "other"
  std::string lead;  // e-mail of whoever usually works on it; empty for nobody yet
};
TAMLIX_RECORD(Section,
  (id, req),
  (name, req),
  (paths, req),
  (area, def | omit_empty),
  (lead, def | omit_empty));

}  // namespace tamlix::collab

namespace tamlix::collab::hub {

// One person's hold on one section.
struct Claim {
  std::string email;
  std::string name;
  std::string branch;
  std::int64_t since = 0;
};
TAMLIX_RECORD(Claim,
  (email, req),
  (name),
  (branch, req),
  (since, req));

// The whole claims file: section id to its claim.
struct Claims {
  std::map<std::string, Claim> sections;
};
TAMLIX_RECORD(Claims, (sections));

// One section as the sections file holds it; every key may be missing.
struct Section {
  std::string id;
  std::string name;
  std::vector<std::string> paths;
  std::string area;
  std::string lead;
};
TAMLIX_RECORD(Section,
  (id),
  (name),
  (paths),
  (area),
  (lead));

// The sections file: {"sections": [...]} or a bare list, tried in that order.
struct File {
  std::vector<Section> sections;
};

// The object shape of File.
struct Wrapped {
  std::vector<Section> sections;
};
TAMLIX_RECORD_NAMED(Wrapped, "variant File::Wrapped", (sections, req));

inline constexpr std::string_view FILE_MISMATCH = "data did not match any variant of untagged enum File";

// The bytes of claims.json as stored on the hub.
Result<Claims> read_claims(std::string_view text);

// The text of .tamlix/sections.json; either shape gives the sections in file order.
Result<std::vector<Section>> read_sections_file(std::string_view text);

}  // namespace tamlix::collab::hub

namespace tamlix::core::json {

// File is read whole into a value first, then each shape is tried on it; the
// shapes' own errors are not kept, only that none fitted.
template <>
struct Kind<collab::hub::File> {
  static constexpr bool may_refuse = Kind<std::vector<collab::hub::Section>>::may_refuse;
  static std::string_view expected() { return "untagged enum File"; }
  static void read(Source& s, collab::hub::File& v) {
    Json whole = s.read_any();
    if (auto wrapped = read_value<collab::hub::Wrapped>(whole)) {
      v.sections = std::move(wrapped->sections);
      return;
    }
    if (auto bare = read_value<std::vector<collab::hub::Section>>(whole)) {
      v.sections = std::move(*bare);
      return;
    }
    // Thrown as it stands: the error concerns the whole value, not a place in the text.
    throw ReadError{std::string(collab::hub::FILE_MISMATCH)};
  }
  static void write(Writer& w, const collab::hub::File& v) {
    w.begin_object();
    w.key("sections");
    Kind<std::vector<collab::hub::Section>>::write(w, v.sections);
    w.end_object();
  }
  static bool empty(const collab::hub::File&) { return false; }
};

}  // namespace tamlix::core::json
