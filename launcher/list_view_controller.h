// The launcher view controller: shows the launcher script's root view and holds
// the main thread in a nested run loop until a game start has been stored.
#pragma once

#include <memory>

#include "host/foundation/foundation.h"
#include "host/uikit/view_controller.h"

// The request handed from the native module to the launcher: {"path": game folder}.
using ProjectRequest = std::shared_ptr<host::NSDictionary>;

class ListViewController : public host::UIViewController {
 public:
  void viewDidLoad() override;
  // Makes the script root view and makes it the controller's view.
  void gogogo();
  void viewDidDisappear(bool animated) override;
  void viewDidAppear(bool animated) override;
  // Runs slices of the main run loop until startProject has cleared _isgoing.
  void GoSelect();
  // Schedules startProject with [request] half a second from now.
  void startpj(ProjectRequest request);
  // Prepares the game folder, stores its engine root as the engine argument and
  // ends GoSelect.
  void startProject(std::shared_ptr<host::NSArray> requests);

  bool isgoing() const { return _isgoing; }

 private:
  bool _isgoing = false;
  const char* _initDochPath = nullptr;  // unused, stays null
};
