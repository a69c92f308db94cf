// Releases made up for tests: file entries whose bytes the test release
// server serves, components of them, and the manifest document that offers
// them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "install/assembly.h"
#include "json/writer.h"
#include "release/manifest.h"
#include "release/manifest_load.h"
#include "support/release_server.h"

namespace zv::testing {

// An entry downloaded whole from the server, its bytes served under their digest.
inline FileEntry served_file(ReleaseServer& server, const std::string& path, const std::string& bytes,
                             std::optional<std::string> link = std::nullopt) {
  FileEntry entry;
  entry.path = path;
  entry.size = bytes.size();
  entry.sha256 = sha256_hex(bytes);
  entry.url = server.put("/files/" + entry.sha256, bytes);
  entry.link = std::move(link);
  return entry;
}

inline Component make_component(std::string id, std::string dir, std::string version, std::vector<FileEntry> files) {
  Component component;
  component.id = std::move(id);
  component.name = component.id == "voice" ? "Озвучка гри" : "Озвучка відеороликів";
  component.dir = std::move(dir);
  component.version = std::move(version);
  component.files = std::move(files);
  component.size = total_size(component.files);
  return component;
}

// The manifest document offering the components.
inline std::string manifest_text(const std::vector<Component>& components,
                                 const std::optional<std::string>& channel = std::nullopt) {
  json::Document doc = json::Document::object();
  doc["version"] = components.empty() ? "0" : components.front().version;
  doc["changes"] = json::Document::array();
  doc["components"] = json::array_of(components, [](const Component& c) {
    json::Document item = json::Document::object();
    item["id"] = c.id;
    item["name"] = c.name;
    item["dir"] = c.dir;
    item["version"] = c.version;
    item["files"] = serialize_file_entries(c.files);
    item["build"] = json::or_null(c.build);
    return item;
  });
  doc["channel"] = json::or_null(channel);
  return json::compact(doc);
}

// Assembly recipe documents: a header and copy and data operations.
inline std::string le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}
inline std::string copy_op(std::uint16_t source, std::uint64_t offset, std::uint64_t length) {
  return "\x01" + le(source, 2) + le(offset, 8) + le(length, 8);
}
inline std::string data_op(const std::string& bytes) { return "\x02" + le(bytes.size(), 8) + bytes; }
inline std::string recipe_document(const std::string& header, const std::string& ops) {
  return std::string(kRecipeMagic) + le(header.size(), 4) + header + ops;
}

inline std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Bytes that differ for every seed.
inline std::string test_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

}  // namespace zv::testing
