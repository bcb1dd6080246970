#pragma once
// libcurl as the layer and the report mail use it: one initialisation per process, and the
// tests' loopback routes.
//
// QUILLMERE_LOOPBACK_ROUTES="host:port=loopbackport,..." sends connections for host and port to
// 127.0.0.1 at the loopback port instead, with the host name still checked against the
// certificate; QUILLMERE_LOOPBACK_CA=FILE is then the one trusted authority for those
// connections. A route names no address (always 127.0.0.1) and turns no check off.

#include <curl/curl.h>

#include <string>

namespace platform {

// Initialises libcurl and OpenSSL once, without OpenSSL's clean-up at exit, so transfers still
// work while the process ends.
void InitCurl();
// Applies the loopback route of host and port to a transfer when the environment has one: the
// list the transfer then uses, for the caller to free after it; null when no route applies.
curl_slist* ApplyLoopbackRoute(CURL* handle, const std::string& host, unsigned port);

}  // namespace platform
