// DNS-SD publication of a service over the Avahi daemon (the platform's
// Bonjour): registered while published, withdrawn when the object goes away.
#pragma once

#include <memory>
#include <string>

namespace host::http {

class BonjourService {
 public:
  // Starts publishing `name` of `type` (e.g. "_http._tcp") in the "local."
  // domain on `port`. Where no daemon answers, writes one log line saying the
  // service is not published and does nothing more.
  BonjourService(std::string name, std::string type, unsigned port);
  ~BonjourService();
  BonjourService(const BonjourService&) = delete;
  BonjourService& operator=(const BonjourService&) = delete;

  // True once the daemon has confirmed the registration.
  bool isPublished() const;
  // The name it is published under (another may be chosen on a collision).
  std::string publishedName() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace host::http
