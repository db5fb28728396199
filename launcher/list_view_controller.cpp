/*
 * Builds the launcher's script root view on load and waits for a game choice. gogogo starts the
 * "index.jsbundle" script at its "Home" component with fixed score properties. GoSelect holds the
 * main thread in one-second run-loop slices while _isgoing is set. startpj sends the request
 * through that run loop, and startProject prepares the chosen folder, stores G/base as the
 * engine's only argument and clears the flag. GoSelect sets the flag on entry, so only a
 * startProject that runs after it ends the wait.
 */
#include "launcher/list_view_controller.h"

#include "host/fileutil/fileutil.h"
#include "host/foundation/bundle.h"
#include "host/foundation/run_loop.h"
#include "host/script/root_view.h"
#include "host/uikit/color.h"
#include "launcher/config_single.h"
#include "launcher/file_filter.h"

namespace {

// The launcher script's initial properties.
std::shared_ptr<host::NSDictionary> LauncherProperties() {
  // Each score record is a {"name", "value"} dictionary of strings.
  auto record = [](const char* name, const char* value) -> host::id {
    return host::NSDictionary::dictionaryWithObjects(
        {{"name", host::NSString::make(name)}, {"value", host::NSString::make(value)}});
  };
  return host::NSDictionary::dictionaryWithObjects(
      {{"scores", host::NSArray::arrayWithObjects({record("Alex", "42"), record("Joel", "10")})}});
}

}  // namespace

void ListViewController::viewDidLoad() {
  host::UIViewController::viewDidLoad();
  host::NSLog("Documents folder - {}", host::fileutil::documentsPath());
  gogogo();
}

void ListViewController::gogogo() {
  // A missing bundle gives the root view a null URL instead of a path.
  auto url = host::NSBundle::mainBundle().URLForResource("index", "jsbundle");
  auto properties = LauncherProperties();
  auto rootView = std::make_shared<host::RCTRootView>()->initWithBundleURL(
      url ? host::NSString::make(*url) : nullptr, host::NSString::make("Home"), properties, nullptr);
  rootView->setBackgroundColor(host::UIColor::whiteColor());
  setView(rootView);
}

void ListViewController::viewDidDisappear(bool animated) { host::UIViewController::viewDidDisappear(animated); }

void ListViewController::viewDidAppear(bool animated) { host::UIViewController::viewDidAppear(animated); }

void ListViewController::GoSelect() {
  _isgoing = true;
  // The loop runs at least one slice, and it checks the flag only when a slice returns.
  do {
    host::NSRunLoop::currentRunLoop()->runMode(host::NSDefaultRunLoopMode,
                                               host::NSDate::dateWithTimeIntervalSinceNow(1.0));
  } while (_isgoing);
}

void ListViewController::startpj(ProjectRequest request) {
  auto list = host::NSArray::arrayWithObjects({request});
  // The request goes through the current run loop, so startProject runs on the main thread inside
  // one of GoSelect's slices.
  host::performSelector(self(), "startProject:", list, 0.5);
}

void ListViewController::startProject(std::shared_ptr<host::NSArray> requests) {
  // A missing or non-dictionary first element gives a null path, which both preparation calls turn
  // away.
  auto request = std::dynamic_pointer_cast<host::NSDictionary>(
      requests && requests->count() > 0 ? requests->objectAtIndexedSubscript(0) : nullptr);
  auto path = std::dynamic_pointer_cast<host::NSString>(request ? request->objectForKeyedSubscript("path") : nullptr);
  // Rebasing comes first because newSavePatj creates G/base/game/saves, and an existing G/base
  // would stop rebaseRenpyFile's first-start moves.
  FileFilter::rebaseRenpyFile(path);
  FileFilter::newSavePatj(path);
  host::NSLog("pathString[@] - {}", host::describe(path));
  const std::string root = host::stringByAppendingPathComponent(path ? path->str() : "", "base");
  const char* argv[] = {root.c_str()};
  ConfigSingle::sharedConfigSingle()->storeArguments(1, argv);
  // GoSelect's loop ends once its current slice returns.
  _isgoing = false;
}

namespace {
const bool registered = host::ClassBuilder::make<ListViewController, host::UIViewController>("ListViewController")
                            .method("viewDidLoad", "v16@0:8", &ListViewController::viewDidLoad)
                            .method("gogogo", "v16@0:8", &ListViewController::gogogo)
                            .method("viewDidDisappear:", "v20@0:8B16", &ListViewController::viewDidDisappear)
                            .method("viewDidAppear:", "v20@0:8B16", &ListViewController::viewDidAppear)
                            .method("GoSelect", "v16@0:8", &ListViewController::GoSelect)
                            .method("startpj:", "v24@0:8@16", &ListViewController::startpj)
                            .method("startProject:", "v24@0:8@16", &ListViewController::startProject)
                            .commit();
}  // namespace
