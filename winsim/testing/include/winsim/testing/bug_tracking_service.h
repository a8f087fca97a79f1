// A bug-tracking web service for tests, on TestHttpServer: "service.asmx"
// takes the SOAP operation "AddBug", "AttachManager.ashx" takes attachment
// uploads as multipart/form-data. It records each report (its fields in
// order, Data decoded) and each upload (its parts in order) and answers as
// the test says.
//
//   BugTrackingService service("http://bugs.example/", certificate, key);
//   service.AnswerReport(42, true);
//   ... the client sends ...
//   EXPECT_EQ(service.Reports()[0].Field("Title"), "Crash Report");
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <winsim/testing/http_server.h>

namespace winsim::testing {

class BugTrackingService {
 public:
  // The fields of the service's "AddBug" parameter, in wire order.
  static const std::vector<std::string>& FieldNames();

  struct Report {
    std::string soapAction;
    // Each child of "param" in order: its name and its text, nothing for xsi:nil="1".
    std::vector<std::pair<std::string, std::optional<std::string>>> fields;
    std::optional<std::string> data;  // Data decoded from Base64
    // Empty when the envelope declares soap, xsi, xsd and soapenc and holds
    // AddBug in the service's namespace with exactly the service's fields;
    // else what differs.
    std::string problem;

    // The text of a field; nothing when it is nil or absent.
    std::optional<std::string> Field(const std::string& name) const;
  };

  struct Part {
    std::string name;
    std::optional<std::string> fileName;
    std::string contents;
  };

  // The service of namespace `ns` (ending in "/") over plain HTTP, or HTTPS
  // with this certificate and key; on a free port or `port`.
  explicit BugTrackingService(std::string ns, unsigned short port = 0);
  BugTrackingService(std::string ns, const std::filesystem::path& certificate,
                     const std::filesystem::path& key, unsigned short port = 0);

  // Reports are answered with this Id, Result and Message (none: no element).
  void AnswerReport(int id, bool result, std::optional<std::string> message = std::nullopt);
  // Reports are answered with this reply: a fault, a redirect, no SOAP, no answer.
  void AnswerReport(TestHttpServer::Reply reply);
  // Uploads are answered with this status.
  void AnswerUpload(int status);

  // A SOAP fault with status 500.
  static TestHttpServer::Reply Fault(const std::string& text);

  std::vector<Report> Reports() const;
  // The parts of each upload, in order; an upload that is no multipart form has none.
  std::vector<std::vector<Part>> Uploads() const;

  // Each request once it arrives, as one JSON line: method, path, and the
  // report's fields or the upload's parts (file contents by size).
  void OnRequest(std::function<void(const std::string& jsonLine)> observer);

  TestHttpServer& server() { return server_; }
  unsigned short Port() const { return server_.Port(); }

  // What the service reads from one request.
  static Report ParseReport(const TestHttpServer::Request& request, const std::string& ns);
  static std::vector<Part> ParseUpload(const TestHttpServer::Request& request);

 private:
  std::string ns_;
  TestHttpServer server_;
};

}  // namespace winsim::testing
