/*
 * Sets libcurl up once per process and, when an environment variable lists a route for a host and
 * port, points a transfer at a port on the local machine instead.
 */
#include "Platform/Curl.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace platform {

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Without OpenSSL's own exit handler a transfer of static destruction finds TLS intact.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

curl_slist* ApplyLoopbackRoute(CURL* handle, const std::string& host, unsigned port) {
  const char* routes = std::getenv("QUILLMERE_LOOPBACK_ROUTES");
  if (!routes) return nullptr;
  const std::string key = host + ":" + std::to_string(port) + "=";
  std::string_view rest(routes);
  // An entry such as "shop.test:443=8443" sends that host's transfers to local port 8443. The
  // first entry with the key and some text after it decides: a bad port there ends the search.
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.size() <= key.size() || entry.substr(0, key.size()) != key) continue;
    const std::string_view digits = entry.substr(key.size());
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos)
      return nullptr;
    const unsigned loopbackPort = static_cast<unsigned>(std::stoul(std::string(digits)));
    if (loopbackPort == 0 || loopbackPort > 65535) return nullptr;
    const std::string target = host + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(loopbackPort);
    curl_slist* connectTo = curl_slist_append(nullptr, target.c_str());
    // libcurl keeps the pointer without copying the list, so the caller must free the returned
    // list only after cleaning up the handle. The URL is unchanged, so TLS still works with the
    // original host name.
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo);
    if (const char* ca = std::getenv("QUILLMERE_LOOPBACK_CA")) curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
    return connectTo;
  }
  return nullptr;
}

}  // namespace platform
