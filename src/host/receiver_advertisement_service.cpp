/*
 * Publishes the receiver over Avahi from the main thread. Engine owns one threaded poll, reused
 * across starts, and at most one Publication per start. Avahi's client and group callbacks run on
 * the poll thread and update only the Publication. They post Events to the main thread, tagged
 * with the publication's generation, and apply turns each into isAdvertising, advertisedName and
 * lastErrorMessage, then calls the owner's onChange. withdraw bumps the generation, so events from
 * an ended publication are dropped.
 */
#include "host/receiver_advertisement_service.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <variant>

#include "support/log.h"

namespace halvane {
namespace {

// Avahi proposes "Name #2", "Name #3", ... after a conflict; past this many the name is given up.
constexpr int maximumRenames = 100;

// For example, "Receiver advertisement failed (<Avahi text>, code -5)".
std::string failureMessage(int avahiError) {
  return "Receiver advertisement failed (" + std::string(avahi_strerror(avahiError)) + ", code " +
         std::to_string(avahiError) + ")";
}

// Carries the name that was actually registered, which after collisions may be an alternative
// name.
struct Established {
  std::string name;
};
struct Withdrawn {};
struct Failed {
  int avahiError;
};
// Asks the main thread to replace a client the daemon disconnected.
struct Reconnect {};
using Event = std::variant<Established, Withdrawn, Failed, Reconnect>;

// Holds the poll lock for its scope, so main-thread changes to Avahi objects cannot interleave
// with the poll thread's callbacks.
class ThreadedPollLock {
 public:
  explicit ThreadedPollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
  ~ThreadedPollLock() { avahi_threaded_poll_unlock(poll_); }
  ThreadedPollLock(const ThreadedPollLock&) = delete;
  ThreadedPollLock& operator=(const ThreadedPollLock&) = delete;

 private:
  AvahiThreadedPoll* poll_;
};

}  // namespace

// Posted tasks hold only a weak reference to the Engine, so a task that runs after the Engine is
// gone does nothing.
class ReceiverAdvertisementService::Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(ReceiverAdvertisementService& owner, MainThread& mainThread, ProfileSource profileSource)
      : owner_(owner), mainThread_(mainThread), profileSource_(std::move(profileSource)) {}

  ~Engine() {
    // The client is freed under the lock before the poll thread is stopped and the poll freed.
    withdraw();
    if (poll_ != nullptr) {
      avahi_threaded_poll_stop(poll_);
      avahi_threaded_poll_free(poll_);
    }
  }

  void start(std::uint16_t port, const std::string& name) {
    // Any earlier publication is withdrawn first, and its queued events are invalidated, before
    // the new profile is computed.
    stop();
    ReceiverAdvertisementProfile profile = profileSource_(name);
    if (poll_ == nullptr) {
      poll_ = avahi_threaded_poll_new();
      // A poll that cannot be created or started is reported as out of memory, applied directly on
      // the main thread, and start ends.
      if (poll_ == nullptr || avahi_threaded_poll_start(poll_) < 0) {
        if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
        apply(Failed{AVAHI_ERR_NO_MEMORY});
        return;
      }
    }
    publication_ = std::make_unique<Publication>();
    publication_->engine = weak_from_this();
    publication_->mainThread = &mainThread_;
    publication_->poll = poll_;
    // The new generation tags every event this publication posts.
    publication_->generation = ++generation_;
    publication_->name = name;
    publication_->port = port;
    for (const auto& entry : profile.txtEntries()) {
      publication_->txt = avahi_string_list_add(publication_->txt, entry.c_str());
    }
    lastErrorMessage = std::nullopt;
    // Observers see the cleared error before connecting begins.
    notify();
    // connect creates the client and can run callbacks, so it runs under the poll lock.
    ThreadedPollLock lock(poll_);
    connect(*publication_);
  }

  void stop() {
    withdraw();
    // Notifies only when the visible state actually changes.
    if (isAdvertising || advertisedName) {
      isAdvertising = false;
      advertisedName = std::nullopt;
      notify();
    }
  }

  bool isAdvertising = false;
  std::optional<std::string> advertisedName;
  std::optional<std::string> lastErrorMessage;

 private:
  // Shared with Avahi's poll thread; touched there only inside Avahi's callbacks and on the main
  // thread only under the poll lock.
  struct Publication {
    std::weak_ptr<Engine> engine;
    MainThread* mainThread = nullptr;
    AvahiThreadedPoll* poll = nullptr;
    std::uint64_t generation = 0;
    // Counts the renames of this publication across all its collisions, for the maximumRenames
    // limit.
    int renames = 0;
    std::string name;
    std::uint16_t port = 0;
    // Owned here and freed with the Publication; client and group are released by freeing the
    // client in withdraw.
    AvahiStringList* txt = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;

    ~Publication() { avahi_string_list_free(txt); }

    void post(Event event) const {
      // The task copies the weak Engine and the generation, not the Publication, so it stays valid
      // after the Publication is destroyed.
      mainThread->post([engine = engine, generation = generation, event = std::move(event)] {
        auto self = engine.lock();
        if (self && self->generation_ == generation) self->apply(event);
      });
    }
  };

  static void connect(Publication& publication) {
    int error = 0;
    // A new client has no entry group yet, so publish will create one.
    publication.group = nullptr;
    // AVAHI_CLIENT_NO_FAIL keeps the client alive while the daemon is absent; its state callback
    // then reports the daemon's state changes. The Publication is the callback context and must
    // outlive the client, which withdraw ensures by freeing the client first.
    publication.client = avahi_client_new(avahi_threaded_poll_get(publication.poll),
                                          AVAHI_CLIENT_NO_FAIL, &Engine::clientChanged, &publication,
                                          &error);
    if (publication.client == nullptr) publication.post(Failed{error});
  }

  static void clientChanged(AvahiClient* client, AvahiClientState state, void* context) {
    auto& publication = *static_cast<Publication*>(context);
    // Stores the client here as well, so publish has it even if this callback runs before connect
    // stores the returned pointer.
    publication.client = client;
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        publish(publication);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The daemon's own host name is being (re)negotiated; our records come back once it runs.
        if (publication.group != nullptr) avahi_entry_group_reset(publication.group);
        publication.post(Withdrawn{});
        break;
      case AVAHI_CLIENT_CONNECTING:
        // The client waits for an absent daemon, which is shown as a failure until the records are
        // established.
        publication.post(Failed{AVAHI_ERR_NO_DAEMON});
        break;
      case AVAHI_CLIENT_FAILURE: {
        int error = avahi_client_errno(client);
        publication.post(Failed{error});
        // The failure is posted before the reconnect, so the error stays visible until a later
        // Established clears it.
        if (error == AVAHI_ERR_DISCONNECTED) publication.post(Reconnect{});
        break;
      }
    }
  }

  static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
    auto& publication = *static_cast<Publication*>(context);
    publication.group = group;
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        publication.post(Established{publication.name});
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        // When the name is given up, takeAlternativeName has already posted the failure.
        if (!takeAlternativeName(publication)) return;
        avahi_entry_group_reset(group);
        publish(publication);
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        publication.post(Failed{avahi_client_errno(avahi_entry_group_get_client(group))});
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  static bool takeAlternativeName(Publication& publication) {
    // The counter rises before the check, so 100 renames are tried and the 101st collision fails.
    if (++publication.renames > maximumRenames) {
      publication.post(Failed{AVAHI_ERR_COLLISION});
      return false;
    }
    char* alternative = avahi_alternative_service_name(publication.name.c_str());
    if (alternative == nullptr) {
      publication.post(Failed{AVAHI_ERR_NO_MEMORY});
      return false;
    }
    logLine("[Receiver]", "Service name \"" + publication.name + "\" is taken, trying \"" + alternative + "\"");
    publication.name = alternative;
    avahi_free(alternative);
    return true;
  }

  static void publish(Publication& publication) {
    // The group is created once per client; a second RUNNING state reuses it.
    if (publication.group == nullptr) {
      publication.group = avahi_entry_group_new(publication.client, &Engine::groupChanged, &publication);
      if (publication.group == nullptr) {
        publication.post(Failed{avahi_client_errno(publication.client)});
        return;
      }
    }
    // A non-empty group already holds this service, so adding it again is skipped.
    if (!avahi_entry_group_is_empty(publication.group)) return;
    for (;;) {
      int result = avahi_entry_group_add_service_strlst(
          publication.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
          publication.name.c_str(), serviceType, serviceDomain, nullptr, publication.port, publication.txt);
      if (result == AVAHI_OK) break;
      // Only a collision at add time leads to a rename and a retry; any other error ends
      // publishing.
      if (result != AVAHI_ERR_COLLISION) {
        publication.post(Failed{result});
        return;
      }
      if (!takeAlternativeName(publication)) return;
      avahi_entry_group_reset(publication.group);
    }
    // The commit finishes asynchronously; its outcome arrives through groupChanged.
    if (int result = avahi_entry_group_commit(publication.group); result < 0) {
      publication.post(Failed{result});
    }
  }

  // Runs on the main thread, only for events of the current generation.
  void apply(const Event& event) {
    if (const auto* established = std::get_if<Established>(&event)) {
      isAdvertising = true;
      advertisedName = established->name;
      // A failure that was overcome (the daemon came back) no longer describes the service.
      lastErrorMessage = std::nullopt;
      logLine("[Receiver]", "Advertising as \"" + established->name + "\"");
    } else if (std::holds_alternative<Withdrawn>(event)) {
      // A withdrawal with nothing advertised changes nothing and sends no notification.
      if (!isAdvertising && !advertisedName) return;
      isAdvertising = false;
      advertisedName = std::nullopt;
    } else if (const auto* failed = std::get_if<Failed>(&event)) {
      isAdvertising = false;
      advertisedName = std::nullopt;
      lastErrorMessage = failureMessage(failed->avahiError);
      logLine("[Receiver]", *lastErrorMessage);
    } else if (std::holds_alternative<Reconnect>(event)) {
      if (!publication_) return;
      ThreadedPollLock lock(poll_);
      // The old client is freed and a new one is made under the lock. The state is left as it is,
      // so no notification is sent until the new client reports.
      if (publication_->client != nullptr) avahi_client_free(publication_->client);
      publication_->client = nullptr;
      connect(*publication_);
      return;
    }
    notify();
  }

  void withdraw() {
    if (!publication_) return;
    // Bumped before anything is freed, so events already queued from this publication are
    // discarded.
    ++generation_;
    {
      ThreadedPollLock lock(poll_);
      // Freeing the client frees its entry group and withdraws the records.
      if (publication_->client != nullptr) avahi_client_free(publication_->client);
    }
    // Destroying the Publication also frees its TXT list.
    publication_.reset();
  }

  void notify() {
    if (owner_.onChange) owner_.onChange();
  }

  ReceiverAdvertisementService& owner_;
  MainThread& mainThread_;
  ProfileSource profileSource_;
  AvahiThreadedPoll* poll_ = nullptr;
  std::unique_ptr<Publication> publication_;
  std::uint64_t generation_ = 0;
};

ReceiverAdvertisementService::ReceiverAdvertisementService(
    MainThread& mainThread, std::shared_ptr<const ScreenInfoProvider> screens)
    : ReceiverAdvertisementService(mainThread, [screens](const std::string& receiverName) {
        return ReceiverAdvertisementProfile::current(receiverName, screens.get());
      }) {}

ReceiverAdvertisementService::ReceiverAdvertisementService(MainThread& mainThread,
                                                           ProfileSource profileSource)
    : engine_(std::make_shared<Engine>(*this, mainThread, std::move(profileSource))) {}

ReceiverAdvertisementService::~ReceiverAdvertisementService() {
  // Cleared first, so no change notification reaches this owner while the Engine is torn down.
  onChange = nullptr;
  engine_.reset();
}

void ReceiverAdvertisementService::startAdvertising(std::uint16_t port, const std::string& name) {
  engine_->start(port, name);
}

void ReceiverAdvertisementService::stopAdvertising() { engine_->stop(); }

bool ReceiverAdvertisementService::isAdvertising() const { return engine_->isAdvertising; }

const std::optional<std::string>& ReceiverAdvertisementService::advertisedName() const {
  return engine_->advertisedName;
}

const std::optional<std::string>& ReceiverAdvertisementService::lastErrorMessage() const {
  return engine_->lastErrorMessage;
}

}  // namespace halvane
