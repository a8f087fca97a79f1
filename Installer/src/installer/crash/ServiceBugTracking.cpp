/*
 * Builds the param element of an AddBug call from a report's record and reads the number, verdict
 * and message out of the answer. The attachment does not pass through the XML tree: the tree holds
 * a marker in its place, and a streamed part carries that marker, the length of the Base64 text
 * and a function that produces the text when the call is sent. Both sides must use the same
 * marker, which the caller makes once per call. The length is worked out before a byte is read, so
 * the encoder fails when the bytes read do not add up to the stated size.
 */
#include "crash/ServiceBugTracking.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <random>

#include <pugixml.hpp>

#include <winsim/text.h>

#include "BugTrackingValues.h"

namespace ServiceBugTracking {
namespace {

// An unset value becomes xsi:nil, while an empty one becomes an element without it, so the two
// stay distinct. The text is set raw, since pugixml escapes it on saving. The xsi prefix is not
// declared here; the surrounding envelope has to do it.
void String(pugi::xml_node& param, const char* name, const std::optional<std::wstring>& value) {
  pugi::xml_node field = param.append_child(name);
  if (value)
    field.text().set(winsim::ToUtf8(*value).c_str());
  else
    field.append_attribute("xsi:nil") = "1";
}

void Integer(pugi::xml_node& param, const char* name, std::int32_t value) {
  param.append_child(name).text().set(std::to_string(value).c_str());
}

// Input bytes encoded at once: a multiple of three, so that only the last
// group of the attachment is padded.
constexpr std::size_t kEncodedGroup = 48 * 1024;

// Encodes the attachment's bytes group by group and hands the text to `sink`.
bool EncodeAttachment(const Attachment& data, const std::function<bool(std::string_view)>& sink) {
  std::string group;
  group.reserve(kEncodedGroup);
  // A full group of 49152 bytes gives 65536 characters; the extra one takes the NUL that
  // EVP_EncodeBlock writes after its text.
  std::string text(kEncodedGroup / 3 * 4 + 1, '\0');
  const auto flush = [&] {
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(group.data()), static_cast<int>(group.size()));
    group.clear();
    return sink(std::string_view(text.data(), static_cast<std::size_t>(length)));
  };
  std::uint64_t taken = 0;
  const bool read = data.read([&](std::string_view piece) {
    taken += piece.size();
    // More bytes than stated, as from a file that has grown, would overrun the length already
    // announced.
    if (taken > data.size) return false;
    while (!piece.empty()) {
      // A full group is flushed at once, so there is room here and the loop advances. A piece of
      // 50000 bytes fills one group and leaves 848 bytes for the next.
      const std::size_t part = std::min(piece.size(), kEncodedGroup - group.size());
      group.append(piece.substr(0, part));
      piece.remove_prefix(part);
      if (group.size() == kEncodedGroup && !flush()) return false;
    }
    return true;
  });
  // Too few bytes fail here, though full groups may already have reached the sink. An empty
  // attachment succeeds without calling it.
  return read && taken == data.size && (group.empty() || flush());
}

std::string_view LocalName(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Ignores the prefix, which the answering side may choose. An empty node comes back when nothing
// matches, and searching in one is harmless, so lookups can be chained and tested at the end.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && LocalName(child) == local) return child;
  return {};
}

}  // namespace

std::string NewDataMarker() {
  std::random_device random;
  std::string marker = "data-";
  for (int i = 0; i < 8; ++i) {
    // Eight digits and the NUL. Eight rounds make a marker of 69 characters, none of which XML
    // escaping changes.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", random());
    marker += hex;
  }
  return marker;
}

WinCommon::StreamedPart EncodedData(const Attachment& data, const std::string& marker) {
  // Rounds up to whole groups of three: 20 bytes give 22 / 3 * 4 = 28 characters. The lambda holds
  // its own copy of the attachment, as it runs after this function has returned.
  return {marker, (data.size + 2) / 3 * 4,
          [data](const std::function<bool(std::string_view)>& sink) { return EncodeAttachment(data, sink); }};
}

const std::string& ServiceNamespace() {
  static const std::string ns = bug_tracking_values::kNamespace;
  return ns;
}

std::wstring ServiceUrl() {
  return winsim::FromUtf8(std::string(bug_tracking_values::kRootUrl) + "service.asmx");
}

std::string AttachmentUrl() {
  return std::string(bug_tracking_values::kRootUrl) + "AttachManager.ashx";
}

void WriteAddBugParameter(pugi::xml_node& call, const AddBugParameter& p, const std::string& dataMarker) {
  pugi::xml_node param = call.append_child("param");
  String(param, "Title", p.Title);
  String(param, "Description", p.Description);
  String(param, "ProductName", p.ProductName);
  String(param, "ProductVersion", p.ProductVersion);
  String(param, "TesterName", p.TesterName);
  String(param, "TesterEmail", p.TesterEmail);
  String(param, "WindowsVersion", p.WindowsVersion);
  String(param, "MSOffice", p.MSOffice);
  String(param, "IEVersion", p.IEVersion);
  String(param, "FirefoxVersion", p.FirefoxVersion);
  String(param, "DefaultBrowser", p.DefaultBrowser);
  String(param, "CPU", p.CPU);
  Integer(param, "RAM", p.RAM);
  String(param, "InstalledPath", p.InstalledPath);
  Integer(param, "AvailableSpace", p.AvailableSpace);
  String(param, "AttachName", p.AttachName);
  pugi::xml_node data = param.append_child("Data");
  if (p.Data)
    data.text().set(dataMarker.c_str());
  else
    data.append_attribute("xsi:nil") = "1";
  Integer(param, "RegistrySize", p.RegistrySize);
  String(param, "CurrLan", p.CurrLan);
}

bool ReadAddBugResponse(const pugi::xml_node& response, AddBugResult& result) {
  const pugi::xml_node value = Child(response, "AddBugResult");
  const pugi::xml_node id = Child(value, "Id");
  const pugi::xml_node accepted = Child(value, "Result");
  if (!id || !accepted) return false;
  const std::string idText = id.text().get();
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(idText.data(), idText.data() + idText.size(), number);
  // The whole text must be a number in range: "7x" stops early, "99999999999" overflows and a
  // leading space is not skipped. Each refusal comes before the first write to `result`, which
  // then keeps its old values.
  if (idText.empty() || error != std::errc() || end != idText.data() + idText.size()) return false;
  const std::string_view truth = accepted.text().get();
  if (truth == "true" || truth == "1")
    result.Result = true;
  else if (truth == "false" || truth == "0")
    result.Result = false;
  else
    return false;
  result.Id = number;
  const pugi::xml_node message = Child(value, "Message");
  if (message && !message.attribute("xsi:nil")) result.Message = winsim::FromUtf8(message.text().get());
  return true;
}

}  // namespace ServiceBugTracking
