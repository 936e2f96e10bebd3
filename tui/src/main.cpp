// kvtrader-tui: process set-up, then the application; the exit goes through _Exit because detached
// workers (connect, order logger, broker streams) may still be running.

#include <curl/curl.h>
#include <langinfo.h>
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "startup.hpp"

int main(int argc, char** argv) {
  // A write to a peer that has gone away must not kill the process.
  signal(SIGPIPE, SIG_IGN);
  // Only the character type: numbers keep the "C" decimal point everywhere.
  if (std::setlocale(LC_CTYPE, "") == nullptr || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const int status = kv::app_main(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
