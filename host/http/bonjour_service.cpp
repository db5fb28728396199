/*
 * Publishes one DNS-SD service over Avahi's threaded poll. The constructor loads the library,
 * makes the poll and client, and then starts the poll thread. From then on clientCallback and
 * groupCallback run on that thread: they register the service, rename it on a collision and track
 * whether it is published. The flag is atomic and the name is behind a mutex, because isPublished
 * and publishedName read them from other threads. The destructor stops the poll thread before
 * freeing the client and the poll.
 */
#include "host/http/bonjour_service.h"

#include <atomic>
#include <mutex>

#include "host/foundation/foundation.h"
#include "host/http/avahi_library.h"

namespace host::http {

// Held on the heap, so its address, given to Avahi as userdata, stays fixed for as long as the
// callbacks may use it.
struct BonjourService::State {
  std::string name, type;
  unsigned port = 0;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  // Written on the poll thread and read by isPublished on any thread.
  std::atomic<bool> published{false};
  mutable std::mutex name_mutex;  // name changes on the poll thread on a collision

  void registerService(AvahiClient* c);
};

namespace {

void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState s, void* userdata) {
  auto* st = static_cast<BonjourService::State*>(userdata);
  switch (s) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED: st->published = true; break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
      // Another host holds the name on the link: take the next alternative.
      char* alt = avahi_alternative_service_name(st->name.c_str());
      {
        std::lock_guard lock(st->name_mutex);
        st->name = alt;
      }
      avahi_free(alt);
      st->published = false;
      // Emptying the group lets registerService pass its emptiness check and add the service again
      // under the new name.
      avahi_entry_group_reset(g);
      // This may repeat: each collision takes the next alternative until a name is free.
      st->registerService(avahi_entry_group_get_client(g));
      break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
      st->published = false;
      NSLog("Bonjour service \"{}\" not published: {}", st->name,
            avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
      break;
    default: break;
  }
}

void clientCallback(AvahiClient* c, AvahiClientState s, void* userdata) {
  auto* st = static_cast<BonjourService::State*>(userdata);
  switch (s) {
    case AVAHI_CLIENT_S_RUNNING: st->registerService(c); break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The host name is being (re)registered; services follow once it runs.
      st->published = false;
      // Withdraws the entries, so that the next RUNNING state finds the group empty and adds the
      // service afresh.
      if (st->group) avahi_entry_group_reset(st->group);
      break;
    case AVAHI_CLIENT_FAILURE:
      st->published = false;
      NSLog("Bonjour service \"{}\" not published: {}", st->name, avahi_strerror(avahi_client_errno(c)));
      break;
    default: break;
  }
}

}  // namespace

void BonjourService::State::registerService(AvahiClient* c) {
  if (!group) group = avahi_entry_group_new(c, groupCallback, this);
  if (!group) {
    NSLog("Bonjour service \"{}\" not published: {}", name, avahi_strerror(avahi_client_errno(c)));
    return;
  }
  // A group that already holds the service, as after a repeated RUNNING state, is left as it is,
  // so the service is not added twice.
  if (!avahi_entry_group_is_empty(group)) return;
  std::string current;
  {
    std::lock_guard lock(name_mutex);
    current = name;
  }
  int err =
      avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), current.c_str(),
                                    type.c_str(), "local", nullptr, static_cast<uint16_t>(port), nullptr);
  // A collision found while adding is handled like one the daemon reports: a new name, a reset and
  // a retry.
  if (err == AVAHI_ERR_COLLISION) {
    groupCallback(group, AVAHI_ENTRY_GROUP_COLLISION, this);
    return;
  }
  // The group is committed only after a successful add; a failure of either step ends in the one
  // log line.
  if (err >= 0) err = avahi_entry_group_commit(group);
  if (err < 0) NSLog("Bonjour service \"{}\" not published: {}", current, avahi_strerror(err));
}

BonjourService::BonjourService(std::string name, std::string type, unsigned port) : state_(std::make_unique<State>()) {
  state_->name = std::move(name);
  state_->type = std::move(type);
  state_->port = port;
  if (!AvahiLibraryLoaded()) {
    NSLog("Bonjour service \"{}\" not published: Avahi cannot be loaded", state_->name);
    return;
  }
  state_->poll = avahi_threaded_poll_new();
  if (!state_->poll) {
    NSLog("Bonjour service \"{}\" not published: cannot make an event loop", state_->name);
    return;
  }
  int err = 0;
  // The callback may run inside avahi_client_new already; the poll thread
  // starts only afterwards, so nothing races with this thread here.
  state_->client =
      avahi_client_new(avahi_threaded_poll_get(state_->poll), AvahiClientFlags(0), clientCallback, state_.get(), &err);
  if (!state_->client) {
    NSLog("Bonjour service \"{}\" not published: {}", state_->name, avahi_strerror(err));
    avahi_threaded_poll_free(state_->poll);
    state_->poll = nullptr;
    return;
  }
  avahi_threaded_poll_start(state_->poll);
}

BonjourService::~BonjourService() {
  // A null poll means construction stopped early. Otherwise the client is set too, because a
  // failed client resets the poll to null.
  if (!state_->poll) return;
  avahi_threaded_poll_stop(state_->poll);
  // Freeing the client frees its entry groups, which withdraws the service.
  avahi_client_free(state_->client);
  avahi_threaded_poll_free(state_->poll);
}

bool BonjourService::isPublished() const { return state_->published; }

std::string BonjourService::publishedName() const {
  std::lock_guard lock(state_->name_mutex);
  return state_->name;
}

}  // namespace host::http
