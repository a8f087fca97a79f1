#include "soap/SoapEnvelope.h"

#include <pugixml.hpp>
#include <sstream>
#include <string_view>

namespace WinCommon {
namespace {

constexpr char kEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";

// The local part of an element name ("soap:Body" -> "Body").
std::string_view LocalName(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The namespace URI of an element: its prefix's declaration on it or an ancestor.
std::string_view NamespaceOf(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const auto colon = name.find(':');
  const std::string attribute =
      colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
  for (pugi::xml_node at = node; at; at = at.parent()) {
    if (const auto declared = at.attribute(attribute.c_str())) return declared.value();
  }
  return {};
}

pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local, std::string_view ns) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && LocalName(child) == local && NamespaceOf(child) == ns)
      return child;
  }
  return {};
}

// The Body element of a SOAP envelope.
pugi::xml_node Body(const pugi::xml_document& document) {
  const pugi::xml_node envelope = Child(document, "Envelope", kEnvelopeNs);
  return envelope ? Child(envelope, "Body", kEnvelopeNs) : pugi::xml_node();
}

}  // namespace

std::string WriteSoapRequest(const std::string& ns, const std::string& operation,
                             const std::function<void(pugi::xml_node&)>& writeParameters) {
  pugi::xml_document document;
  auto declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "utf-8";
  auto envelope = document.append_child("soap:Envelope");
  envelope.append_attribute("xmlns:soap") = kEnvelopeNs;
  envelope.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
  envelope.append_attribute("xmlns:xsd") = "http://www.w3.org/2001/XMLSchema";
  envelope.append_attribute("xmlns:soapenc") = "http://schemas.xmlsoap.org/soap/encoding/";
  auto call = envelope.append_child("soap:Body").append_child(operation.c_str());
  call.append_attribute("xmlns") = ns.c_str();
  writeParameters(call);
  std::ostringstream out;
  document.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

bool ReadSoapResponse(const std::string& answer, const std::string& ns, const std::string& operation,
                      const std::function<bool(const pugi::xml_node&)>& readResponse) {
  pugi::xml_document document;
  if (!document.load_buffer(answer.data(), answer.size(), pugi::parse_default, pugi::encoding_utf8))
    return false;
  const pugi::xml_node body = Body(document);
  const pugi::xml_node response = body ? Child(body, operation + "Response", ns) : pugi::xml_node();
  return response && readResponse(response);
}

std::optional<SoapFault> ReadSoapFault(const std::string& answer) {
  pugi::xml_document document;
  if (!document.load_buffer(answer.data(), answer.size(), pugi::parse_default, pugi::encoding_utf8))
    return std::nullopt;
  const pugi::xml_node body = Body(document);
  const pugi::xml_node fault = body ? Child(body, "Fault", kEnvelopeNs) : pugi::xml_node();
  if (!fault) return std::nullopt;
  const pugi::xml_node code = Child(fault, "faultcode", "");
  const pugi::xml_node text = Child(fault, "faultstring", "");
  if (!code || !text) return std::nullopt;
  std::ostringstream detail;
  if (const pugi::xml_node details = Child(fault, "detail", "")) {
    for (pugi::xml_node child = details.first_child(); child; child = child.next_sibling())
      child.print(detail, "", pugi::format_raw);
  }
  return SoapFault{code.text().get(), text.text().get(), detail.str()};
}

}  // namespace WinCommon
