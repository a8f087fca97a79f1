/*
 * Stands in for a SOAP bug tracker over a local HTTP server, with one path for reports and one for
 * uploaded attachments. The constructors set a default answer for both paths, and the Answer
 * methods set others. Requests are not judged as they arrive: Reports and Uploads go through what
 * the server has recorded and parse it anew on each call. A malformed report still comes back,
 * with its deviations listed in its problem text. OnRequest uses the same parsers to describe a
 * request as a line of JSON.
 */
#include "winsim/testing/bug_tracking_service.h"

#include <openssl/evp.h>
#include <strings.h>

#include <cctype>
#include <sstream>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace winsim::testing {
namespace {

constexpr char kEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";

// ParseReport looks these attributes up by their full names, so a client that binds the same
// namespace to another prefix is reported as missing it.
const std::pair<const char*, const char*> kPrefixes[] = {
    {"xmlns:soap", kEnvelopeNs},
    {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"},
    {"xmlns:xsd", "http://www.w3.org/2001/XMLSchema"},
    {"xmlns:soapenc", "http://schemas.xmlsoap.org/soap/encoding/"},
};

// Whitespace is dropped first, so wrapped Base64 is accepted. Empty text gives an empty string,
// while a length that is no multiple of four, or a foreign character, gives nullopt.
std::optional<std::string> Base64Decode(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
  if (clean.size() % 4) return std::nullopt;
  std::string bytes(clean.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here. For "TQ==" it
  // returns 3, two '=' are found, and one byte, "M", remains.
  std::size_t padding = 0;
  while (padding < 2 && padding < clean.size() && clean[clean.size() - 1 - padding] == '=') ++padding;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

// Compares names without regard to case and returns the first match. A missing header and one with
// an empty value both give an empty string.
std::string Header(const std::string& headers, const std::string& name) {
  std::size_t at = 0;
  while (at < headers.size()) {
    std::size_t end = headers.find("\r\n", at);
    // The last line need not end in CRLF. Setting the position to end + 2 then passes the end of
    // the text and stops the loop.
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(at, end - at);
    const auto colon = line.find(':');
    if (colon != std::string::npos && strcasecmp(line.substr(0, colon).c_str(), name.c_str()) == 0) {
      const auto value = line.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? std::string() : line.substr(value);
    }
    at = end + 2;
  }
  return {};
}

// The value of `key="..."` (or key=value) in a header value.
std::optional<std::string> Parameter(const std::string& value, const std::string& key) {
  const auto at = value.find(key + "=");
  if (at == std::string::npos) return std::nullopt;
  std::size_t start = at + key.size() + 1;
  // A quoted value runs to the next quote and may hold semicolons; a bare one ends at the first
  // semicolon. Without a closing mark, either takes the rest of the text.
  if (start < value.size() && value[start] == '"') {
    const auto end = value.find('"', start + 1);
    return value.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }
  const auto end = value.find(';', start);
  return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The body is inserted as markup, so callers must pass free text through Escaped first.
TestHttpServer::Reply Soap(const std::string& body, int status = 200) {
  TestHttpServer::Reply reply;
  reply.status = status;
  reply.headers = {"Content-Type: text/xml; charset=utf-8"};
  reply.body =
      R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap=")" + std::string(kEnvelopeNs) +
      R"(" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema"><soap:Body>)" +
      body + "</soap:Body></soap:Envelope>";
  return reply;
}

// Lets pugixml do the escaping: the text becomes the child of a scratch element, and only that
// child is printed, so "a<b" comes out as "a&lt;b" without a tag around it.
std::string Escaped(const std::string& text) {
  pugi::xml_document document;
  document.append_child("x").text().set(text.c_str());
  std::ostringstream out;
  document.first_child().first_child().print(out, "", pugi::format_raw);
  return out.str();
}

}  // namespace

// The order is part of the contract, because ParseReport compares the field at each position with
// the name at the same index.
const std::vector<std::string>& BugTrackingService::FieldNames() {
  static const std::vector<std::string> names{
      "Title",      "Description",    "ProductName",    "ProductVersion",
      "TesterName", "TesterEmail",    "WindowsVersion", "MSOffice",
      "IEVersion",  "FirefoxVersion", "DefaultBrowser", "CPU",
      "RAM",        "InstalledPath",  "AvailableSpace", "AttachName",
      "Data",       "RegistrySize",   "CurrLan"};
  return names;
}

// Gives nullopt both for a field that was not sent and for one sent as nil. To tell them apart,
// look through the fields themselves.
std::optional<std::string> BugTrackingService::Report::Field(const std::string& name) const {
  for (const auto& [fieldName, text] : fields)
    if (fieldName == name) return text;
  return std::nullopt;
}

BugTrackingService::BugTrackingService(std::string ns, unsigned short port)
    : ns_(std::move(ns)), server_(port) {
  AnswerReport(1, true);
  AnswerUpload(200);
}

BugTrackingService::BugTrackingService(std::string ns, const std::filesystem::path& certificate,
                                       const std::filesystem::path& key, unsigned short port)
    : ns_(std::move(ns)), server_(certificate, key, port) {
  AnswerReport(1, true);
  AnswerUpload(200);
}

void BugTrackingService::AnswerReport(int id, bool result, std::optional<std::string> message) {
  std::string body = "<AddBugResponse xmlns=\"" + ns_ + "\"><AddBugResult><Id>" + std::to_string(id) +
                     "</Id><Result>" + (result ? "true" : "false") + "</Result>";
  // No message leaves the element out, whereas an empty message sends an empty element.
  if (message) body += "<Message>" + Escaped(*message) + "</Message>";
  body += "</AddBugResult></AddBugResponse>";
  server_.Serve("/service.asmx", Soap(body));
}

void BugTrackingService::AnswerReport(TestHttpServer::Reply reply) {
  server_.Serve("/service.asmx", std::move(reply));
}

void BugTrackingService::AnswerUpload(int status) {
  TestHttpServer::Reply reply;
  reply.status = status;
  reply.body = status < 400 ? "ok" : "refused";
  server_.Serve("/AttachManager.ashx", reply);
}

// Builds a reply without serving it; handing it to AnswerReport puts it on the report path. The
// status is 500, as SOAP 1.1 over HTTP requires for a fault.
TestHttpServer::Reply BugTrackingService::Fault(const std::string& text) {
  return Soap("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>" + Escaped(text) +
                  "</faultstring></soap:Fault>",
              500);
}

// Collects deviations instead of stopping at the first, so one report can show several. Unparsable
// XML is the exception: it returns at once, with no fields. Elsewhere a missing node is a null
// pugixml handle that reads as empty, so a request without an AddBug element ends with "0 fields;
// " among its problems.
BugTrackingService::Report BugTrackingService::ParseReport(const TestHttpServer::Request& request,
                                                           const std::string& ns) {
  Report report;
  report.soapAction = request.Header("SOAPAction");
  pugi::xml_document document;
  if (!document.load_buffer(request.body.data(), request.body.size())) {
    report.problem = "no XML";
    return report;
  }
  const pugi::xml_node envelope = document.child("soap:Envelope");
  for (const auto& [attribute, uri] : kPrefixes)
    if (std::string(envelope.attribute(attribute).value()) != uri)
      report.problem += std::string(attribute) + " missing; ";
  const pugi::xml_node call = envelope.child("soap:Body").child("AddBug");
  if (std::string(call.attribute("xmlns").value()) != ns) report.problem += "AddBug not in the namespace; ";
  // The quotes belong to the header value, and no separator is put between namespace and method
  // name, so the namespace must bring its own trailing slash if one is expected.
  if (report.soapAction != "\"" + ns + "AddBug\"") report.problem += "SOAPAction differs; ";
  std::size_t index = 0;
  for (pugi::xml_node field = call.child("param").first_child(); field; field = field.next_sibling()) {
    if (field.type() != pugi::node_element) continue;
    const std::string name = field.name();
    const bool nil = std::string(field.attribute("xsi:nil").value()) == "1";
    // The size test comes first so that a surplus field does not read past the list. One omission
    // shifts everything after it: without Description, ProductName arrives at index 1 and is out
    // of place, as are the fields behind it, and the count reads 18 instead of 19.
    if (index >= FieldNames().size() || FieldNames()[index] != name)
      report.problem += "field " + name + " out of place; ";
    ++index;
    // A nil field has already taken its position above. It is kept without text, and a nil Data is
    // not decoded, so it raises no Base64 problem.
    if (nil) {
      report.fields.emplace_back(name, std::nullopt);
      continue;
    }
    report.fields.emplace_back(name, field.text().get());
    if (name == "Data") {
      report.data = Base64Decode(field.text().get());
      if (!report.data) report.problem += "Data is no Base64; ";
    }
  }
  if (index != FieldNames().size()) report.problem += std::to_string(index) + " fields; ";
  return report;
}

// Walks the multipart body from delimiter to delimiter. Another content type or a missing boundary
// gives no parts, and a part with no delimiter after it is dropped, so a truncated body yields
// just the parts before the cut.
std::vector<BugTrackingService::Part> BugTrackingService::ParseUpload(
    const TestHttpServer::Request& request) {
  std::vector<Part> parts;
  const auto boundary = Parameter(request.Header("Content-Type"), "boundary");
  if (!boundary || request.Header("Content-Type").rfind("multipart/form-data", 0) != 0) return parts;
  const std::string delimiter = "--" + *boundary;
  std::size_t at = request.body.find(delimiter);
  while (at != std::string::npos) {
    at += delimiter.size();
    // Two dashes straight after the delimiter mark the end of the whole body.
    if (request.body.compare(at, 2, "--") == 0) break;
    at += 2;  // CRLF
    const auto headersEnd = request.body.find("\r\n\r\n", at);
    if (headersEnd == std::string::npos) break;
    const std::string headers = request.body.substr(at, headersEnd - at);
    // The CRLF before a delimiter belongs to the delimiter, not to the contents. The search starts
    // right behind the blank line, so an empty part is found too, with length zero.
    const auto next = request.body.find("\r\n" + delimiter, headersEnd + 4);
    if (next == std::string::npos) break;
    Part part;
    const std::string disposition = Header(headers, "Content-Disposition");
    part.name = Parameter(disposition, "name").value_or("");
    part.fileName = Parameter(disposition, "filename");
    // With the headers ending at 50 and the next delimiter's CRLF at 60, the contents are the 6
    // bytes from 54 to 59.
    part.contents = request.body.substr(headersEnd + 4, next - headersEnd - 4);
    parts.push_back(std::move(part));
    // Steps over the CRLF only, leaving the position on the delimiter, which the top of the loop
    // skips.
    at = next + 2;
  }
  return parts;
}

std::vector<BugTrackingService::Report> BugTrackingService::Reports() const {
  std::vector<Report> reports;
  for (const auto& request : server_.Received())
    if (request.target == "/service.asmx") reports.push_back(ParseReport(request, ns_));
  return reports;
}

std::vector<std::vector<BugTrackingService::Part>> BugTrackingService::Uploads() const {
  std::vector<std::vector<Part>> uploads;
  for (const auto& request : server_.Received())
    if (request.target == "/AttachManager.ashx") uploads.push_back(ParseUpload(request));
  return uploads;
}

void BugTrackingService::OnRequest(std::function<void(const std::string&)> observer) {
  // The namespace is copied into the handler, so the handler needs no pointer back to this object.
  server_.OnRequest([observer = std::move(observer), ns = ns_](const TestHttpServer::Request& request) {
    nlohmann::json line{{"method", request.method}, {"path", request.target}};
    if (request.target == "/service.asmx") {
      const Report report = ParseReport(request, ns);
      nlohmann::json fields = nlohmann::json::object();
      for (const auto& [name, text] : report.fields) {
        // Decoded data is shown by its size to keep the line short. Data that failed to decode
        // falls through and appears as the text that was sent; nil becomes null.
        if (name == "Data" && report.data)
          fields[name] = {{"bytes", report.data->size()}};
        else
          fields[name] = text ? nlohmann::json(*text) : nlohmann::json();
      }
      line["fields"] = fields;
      line["problem"] = report.problem;
    } else if (request.target == "/AttachManager.ashx") {
      nlohmann::json parts = nlohmann::json::array();
      for (const auto& part : ParseUpload(request)) {
        nlohmann::json entry{{"name", part.name}};
        if (part.fileName)
          entry["file"] = {{"name", *part.fileName}, {"bytes", part.contents.size()}};
        else
          entry["contents"] = part.contents;
        parts.push_back(entry);
      }
      line["parts"] = parts;
    }
    // Uploaded contents may be no valid UTF-8, on which dump would throw by default; here bad
    // bytes become replacement characters. Line breaks inside values are escaped, so the result
    // stays on one line.
    observer(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
}

}  // namespace winsim::testing
