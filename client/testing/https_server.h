// A small HTTPS server on 127.0.0.1 for the updater's tests: GnuTLS with a
// self-signed certificate made for the test (its PEM file is the only trust
// root the client is given), serving fixed bodies by path, one connection at
// a time, and counting the requests for each path.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace varnok::client::testing {

class HttpsServer {
 public:
  explicit HttpsServer(const std::filesystem::path& dir);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Serves `body` for GET `path` (beginning with "/"); other paths get 404.
  void serve(const std::string& path, std::string body);
  std::string url(std::string_view path) const;
  const std::filesystem::path& ca_file() const { return ca_file_; }
  int requests(const std::string& path) const;

 private:
  void run();
  void answer(int fd);

  struct Tls;
  Tls* tls_ = nullptr;
  std::filesystem::path ca_file_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, int> requests_;
  std::thread thread_;
};

}  // namespace varnok::client::testing
