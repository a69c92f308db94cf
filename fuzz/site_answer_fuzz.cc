// What the launcher reads from outside in the site account, on arbitrary
// bytes: a loopback request posted to the pairing listener (its head and
// body, the code in it) and the site's answers to pairing, the account and
// the vote upload. Nothing may crash; an accepted code keeps its rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "relay/account.h"
#include "relay/pairing.h"
#include "relay/site.h"
#include "relay/vote_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t blank = bytes.find("\r\n\r\n");
  const std::string_view head = bytes.substr(0, blank);
  const std::string_view body = blank == std::string_view::npos ? std::string_view() : bytes.substr(blank + 4);
  (void)zv::pairing_content_length(head);
  const zv::LoopbackRequest request = zv::parse_loopback_request(head, body.substr(0, zv::kMaxPairingBody));
  if (std::optional<std::string> code = zv::normalize_pair_code(request.body)) {
    if (code->empty() || code->size() > 32) std::abort();
  }
  (void)zv::read_me(bytes);
  (void)zv::read_site_answer<zv::PairOut>(bytes, zv::deserialize_pair_out);
  (void)zv::read_site_answer<zv::VotesOut>(bytes, zv::deserialize_votes_out);
  (void)zv::site_origin(bytes);
  return 0;
}
