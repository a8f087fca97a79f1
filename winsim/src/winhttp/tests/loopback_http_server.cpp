#include "loopback_http_server.h"

#include <utility>  // before Asio, which uses std::exchange without it

#include <boost/asio.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace winsim::testing {

struct LoopbackHttpServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  mutable std::mutex mutex;
  std::map<std::string, Reply> replies;
  std::map<std::string, int> requests;
  std::vector<std::shared_ptr<tcp::socket>> held;  // connections that are never answered
};

namespace {

void Accept(LoopbackHttpServer::State* state);

void Answer(LoopbackHttpServer::State* state, std::shared_ptr<tcp::socket> socket,
            const std::string& request) {
  const auto start = request.find(' ');
  const auto end = request.find(' ', start + 1);
  std::string path = start == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
  LoopbackHttpServer::Reply reply{404, "not found", {}, false};
  {
    std::lock_guard lock(state->mutex);
    ++state->requests[path];
    if (const auto it = state->replies.find(path); it != state->replies.end()) reply = it->second;
    if (reply.hang) {
      state->held.push_back(socket);
      return;
    }
  }
  auto text = std::make_shared<std::string>("HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n");
  *text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
  for (const auto& header : reply.headers) *text += header + "\r\n";
  *text += "\r\n" + reply.body;
  asio::async_write(*socket, asio::buffer(*text), [socket, text](boost::system::error_code, std::size_t) {
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
  });
}

void Read(LoopbackHttpServer::State* state, std::shared_ptr<tcp::socket> socket) {
  auto buffer = std::make_shared<asio::streambuf>();
  asio::async_read_until(
      *socket, *buffer, "\r\n\r\n", [state, socket, buffer](boost::system::error_code error, std::size_t) {
        if (error) return;
        std::string request(asio::buffers_begin(buffer->data()), asio::buffers_end(buffer->data()));
        Answer(state, socket, request);
      });
}

void Accept(LoopbackHttpServer::State* state) {
  state->acceptor.async_accept([state](boost::system::error_code error, tcp::socket socket) {
    if (error) return;
    Read(state, std::make_shared<tcp::socket>(std::move(socket)));
    Accept(state);
  });
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(unsigned short port) : state_(std::make_unique<State>()) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  port_ = state_->acceptor.local_endpoint().port();
  Accept(state_.get());
  thread_ = std::thread([this] { Run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  state_->io.stop();
  thread_.join();
}

void LoopbackHttpServer::Run() {
  state_->io.run();
}

void LoopbackHttpServer::Serve(const std::string& path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->replies[path] = std::move(reply);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int LoopbackHttpServer::Requests(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->requests.find(path);
  return it == state_->requests.end() ? 0 : it->second;
}

}  // namespace winsim::testing
