// The platform classes that the engine's phone paths reach by name, called
// through the bridge with the engine's own lines: what each answers on this
// host (locale forms, screen sizes, the store, the standard folders), and that
// hostile calls raise instead of crashing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/bridge/pyobjus.h"
#include "tests/host/bridge/bridge_python.h"
#include "tests/support/temp_dir.h"

namespace {

using test::Outcome;

// Sets or clears environment variables for one case, restoring them after.
class ScopedEnv {
 public:
  // Each pair names a variable and its value for the case, and an empty optional unsets it. The
  // earlier value, or the fact that there was none, is saved before the change so the destructor
  // can put it back.
  ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  // Restores each saved variable: it sets the ones that had a value and removes the ones that had
  // none. A variable that was absent before the case therefore ends up absent again and does not
  // keep the case's value.
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  // The name and earlier value of each variable the constructor touched, in the order given.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Shared fixture for every suite below. SetUpTestSuite runs once for each suite derived from it,
// so startBridgeInterpreter is called once per suite and not once per case.
class PlatformClasses : public testing::Test {
 protected:
  static void SetUpTestSuite() { test::startBridgeInterpreter(); }

  // Runs a script in a fresh namespace holding autoclass, objc_str, objc_arr
  // and enum; reports the exception it ended with, if any.
  static Outcome run(const std::string& script) {
    // The imports are put in front of every script, so case scripts can use these names without
    // importing them.
    std::string full =
        "from pyobjus import autoclass, objc_str, objc_arr, ObjcException\n"
        "from pyobjus.objc_py_types import enum\n" +
        script;
    return test::runInFreshNamespace(full);
  }
};

// ---- NSLocale: the engine's locale detection -------------------------------

struct LocaleCase {
  const char* title;
  // Values for LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order. An empty optional unsets the
  // variable, while an empty string sets it to empty.
  std::optional<std::string> language, lc_all, lc_messages, lang;
  // The single language tag that preferredLanguages must return.
  const char* tag;
};

class Locale : public PlatformClasses, public testing::WithParamInterface<LocaleCase> {};

TEST_P(Locale, PreferredLanguageComesFromTheProcessLocale) {
  const LocaleCase& c = GetParam();
  // All four variables are set or cleared in every case, so the host's own locale cannot decide
  // the answer.
  ScopedEnv env({{"LANGUAGE", c.language}, {"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}});
  // The script checks that exactly one preferred language comes back and compares its UTF-8 bytes
  // with the tag, written as a bytes literal. The second operand of each assert puts the actual
  // value into the error message.
  Outcome out = run(std::string("NSLocale = autoclass('NSLocale')\n"
                                "languages = NSLocale.preferredLanguages()\n"
                                "assert languages.count() == 1, languages.count()\n"
                                "name = languages.objectAtIndex_(0).UTF8String()\n"
                                "assert name == ") +
                    "b'" + c.tag + "', name\n");
  // An empty error_type means the script ran to its end without an exception. The streamed message
  // shows which assert failed.
  EXPECT_EQ(out.error_type, "") << out.message;
}

// The cases fix the look-up order: LANGUAGE first, using the first entry of its colon list, then
// LC_ALL, LC_MESSAGES and LANG, with empty values skipped. A codeset after a dot and a modifier
// after @ are dropped, and the underscore becomes a hyphen, so ca_ES.UTF-8@valencia gives ca-ES.
// C, POSIX or nothing set gives en, and so does a winning LC_ALL of C.UTF-8, even though LANG is
// de_DE.
INSTANTIATE_TEST_SUITE_P(
    Forms, Locale,
    testing::Values(LocaleCase{"LangWithCodeset", {}, {}, {}, "de_DE.UTF-8", "de-DE"},
                    LocaleCase{"LangWithModifier", {}, {}, {}, "ca_ES.UTF-8@valencia", "ca-ES"},
                    LocaleCase{"LanguageOnly", {}, {}, {}, "fr", "fr"},
                    LocaleCase{"LanguageListTakesItsFirst", "pt_BR:en", "de_DE.UTF-8", {}, "ja_JP", "pt-BR"},
                    LocaleCase{"LcAllBeforeMessagesAndLang", {}, "es_MX.UTF-8", "it_IT", "ja_JP", "es-MX"},
                    LocaleCase{"LcMessagesBeforeLang", {}, {}, "it_IT.ISO-8859-1", "ja_JP", "it-IT"},
                    LocaleCase{"EmptyCountsAsUnset", "", "", "", "ru_RU.UTF-8", "ru-RU"},
                    LocaleCase{"CLocale", {}, {}, {}, "C", "en"},
                    LocaleCase{"CUtf8Locale", {}, "C.UTF-8", {}, "de_DE", "en"},
                    LocaleCase{"PosixLocale", {}, {}, {}, "POSIX", "en"}, LocaleCase{"NoneSet", {}, {}, {}, {}, "en"}),
    [](const auto& param_info) { return std::string(param_info.param.title); });

// ---- UIDevice: the engine's choice of variants ------------------------------

struct ScreenCase {
  const char* title;
  // Value for RENHOST_SCREEN, written as width x height; an empty optional unsets it.
  std::optional<std::string> screen;
  // The userInterfaceIdiom expected for that screen.
  int idiom;
};

class Device : public PlatformClasses, public testing::WithParamInterface<ScreenCase> {};

TEST_P(Device, IdiomComesFromTheScreenSize) {
  // RENHOST_SYSTEM_VERSION is fixed so the same script can also check that systemVersion passes
  // the variable through unchanged.
  ScopedEnv env({{"RENHOST_SCREEN", GetParam().screen}, {"RENHOST_SYSTEM_VERSION", "16.4"}});
  // userInterfaceIdiom and systemVersion are read as properties, with no call, and the idiom is
  // compared with a plain Python int.
  Outcome out =
      run("UIDevice = autoclass('UIDevice')\n"
          "idiom = UIDevice.currentDevice().userInterfaceIdiom\n"
          "assert idiom == " +
          std::to_string(GetParam().idiom) +
          ", idiom\n"
          "assert idiom >= 1 or idiom == 0\n"
          "assert UIDevice.currentDevice().systemVersion.UTF8String() == b'16.4'\n");
  EXPECT_EQ(out.error_type, "") << out.message;
}

// The cases expect the shorter side to decide. Both 390x844 and 844x390 give 0, 599x1024 still
// gives 0, and 600x960 gives 1, so 600 is the first size answered with 1. An unset value or one
// that does not parse, such as wide, gives 1.
INSTANTIATE_TEST_SUITE_P(Sizes, Device,
                         testing::Values(ScreenCase{"PhonePortrait", "390x844", 0},
                                         ScreenCase{"PhoneLandscape", "844x390", 0},
                                         ScreenCase{"JustUnderTablet", "599x1024", 0},
                                         ScreenCase{"SmallestTablet", "600x960", 1},
                                         ScreenCase{"TabletLandscape", "1366x1024", 1},
                                         ScreenCase{"HostDefault", {}, 1}, ScreenCase{"Malformed", "wide", 1}),
                         [](const auto& param_info) { return std::string(param_info.param.title); });

// ---- NSFileManager: the engine's save folder look-up -------------------------

struct FolderCase {
  const char* title;
  // Raw directory and domain-mask numbers, passed as they are to URLsForDirectory_inDomains_.
  int directory, domains;
  const char* under_home;  // null: no URL
};

class FileManager : public PlatformClasses, public testing::WithParamInterface<FolderCase> {};

TEST_P(FileManager, StandardFolderUrlsAreTheApplicationHomes) {
  test::TempDir home;
  // The application home is a folder named with a space inside a temporary directory, so the
  // expected paths check that the space comes back unescaped.
  ScopedEnv env({{"RENHOST_HOME", home.str() + "/app home"}});
  const FolderCase& c = GetParam();
  std::string script =
      "manager = autoclass('NSFileManager').defaultManager()\n"
      "urls = manager.URLsForDirectory_inDomains_(" +
      std::to_string(c.directory) + ", " + std::to_string(c.domains) + ")\n";
  // When a folder is expected, exactly one URL must come back, and its path must equal the home,
  // then app home, then under_home, compared as UTF-8 bytes.
  if (c.under_home)
    script +=
        "assert urls.count() == 1\n"
        "path = urls.lastObject().path().UTF8String()\n"
        "assert path == '" +
        home.str() + "/app home/" + c.under_home + "'.encode(), path\n";
  else
    script += "assert urls.count() == 0 and urls.lastObject() is None\n";
  Outcome out = run(script);
  EXPECT_EQ(out.error_type, "") << out.message;
}

// As the case titles show, 9 maps to Documents, 5 to Library, 13 to Library/Caches and 14 to
// Library/Application Support, all under the application home. A mask of 0xffff includes bit 1 and
// still gives one URL, while a mask of 8 lacks that bit and gives none. An unknown folder number
// such as 99 gives an empty array, not an error.
INSTANTIATE_TEST_SUITE_P(Folders, FileManager,
                         testing::Values(FolderCase{"Documents", 9, 1, "Documents"},
                                         FolderCase{"Library", 5, 1, "Library"},
                                         FolderCase{"Caches", 13, 1, "Library/Caches"},
                                         FolderCase{"ApplicationSupport", 14, 1, "Library/Application Support"},
                                         FolderCase{"AllDomainsHoldTheUsers", 9, 0xffff, "Documents"},
                                         FolderCase{"SystemDomainOnly", 9, 8, nullptr},
                                         FolderCase{"UnknownFolder", 99, 1, nullptr}),
                         [](const auto& param_info) { return std::string(param_info.param.title); });

// Runs the engine's own look-up lines. enum builds the named constants 9 and 1, and lastObject
// takes the single URL. The try block accepts path either as a method or as a property, so the
// check passes whichever form the bridge answers to.
TEST_F(PlatformClasses, SaveFolderLookUpAsTheEngineWritesIt) {
  test::TempDir home;
  ScopedEnv env({{"RENHOST_HOME", home.str()}});
  Outcome out =
      run("NSSearchPathDirectory = enum('NSSearchPathDirectory', NSDocumentDirectory=9)\n"
          "NSSearchPathDomainMask = enum('NSSearchPathDomainMask', NSUserDomainMask=1)\n"
          "NSFileManager = autoclass('NSFileManager')\n"
          "manager = NSFileManager.defaultManager()\n"
          "url = manager.URLsForDirectory_inDomains_(NSSearchPathDirectory.NSDocumentDirectory,"
          " NSSearchPathDomainMask.NSUserDomainMask).lastObject()\n"
          "try:\n    rv = url.path().UTF8String()\nexcept Exception:\n    rv = url.path.UTF8String()\n"
          "assert rv == '" +
          home.str() +
          "/Documents'.encode(), rv\n"
          "assert url.absoluteString().UTF8String() == b'file://" +
          home.str() + "/Documents'\n");
  EXPECT_EQ(out.error_type, "") << out.message;
}

// ---- IAPHelper: the engine's store backend, on a host without a store ------

struct StoreCase {
  const char* title;
  const char* script;  // runs with helper made as the engine makes it
};

class Store : public PlatformClasses, public testing::WithParamInterface<StoreCase> {};

TEST_P(Store, AnswersAsAStoreThatIsNotThere) {
  // Every case first builds the helper and gives it two identifiers in an NSMutableArray. It
  // checks that the property returns that array with the order kept, and only then runs the case's
  // own script in the same namespace.
  Outcome out = run(std::string("helper = autoclass('IAPHelper').alloc().init()\n"
                                "identifiers = autoclass('NSMutableArray').alloc().init()\n"
                                "for p in ('game.full', 'game.extra'):\n    identifiers.addObject_(objc_str(p))\n"
                                "helper.productIdentifiers = identifiers\n"
                                "assert helper.productIdentifiers.count() == 2\n"
                                "assert helper.productIdentifiers.objectAtIndex_(1).UTF8String() == b'game.extra'\n") +
                    GetParam().script);
  EXPECT_EQ(out.error_type, "") << out.message;
}

// The cases expect canMakePayments to be False and finished to be True before and after
// validation, purchase and restore. Every purchase, deferral or price query must answer False or
// None. TextForIdentifiersToo passes a Python str where the other cases pass objc_str.
INSTANTIATE_TEST_SUITE_P(
    Answers, Store,
    testing::Values(StoreCase{"NoPayments", "assert helper.canMakePayments() is False\n"},
                    StoreCase{"NothingPendingAtFirst", "assert helper.finished is True\n"},
                    StoreCase{"ValidationFinishesAtOnce",
                              "helper.validateProductIdentifiers()\nassert helper.finished is True\n"
                              "helper.validateProductIdentifiersInBackground()\n"
                              "assert helper.finished is True\n"},
                    StoreCase{"PurchaseFinishesWithNothingBought",
                              "helper.dialogTitle = 'Contacting App Store\\nPlease Wait...'\n"
                              "assert helper.dialogTitle.UTF8String() == b'Contacting App Store\\nPlease Wait...'\n"
                              "helper.beginPurchase_(objc_str('game.full'))\nassert helper.finished is True\n"
                              "assert helper.hasPurchased_(objc_str('game.full')) is False\n"},
                    StoreCase{"RestoreFinishesWithNothingBought",
                              "helper.restorePurchases()\nassert helper.finished is True\n"
                              "assert helper.hasPurchased_(objc_str('game.extra')) is False\n"},
                    StoreCase{"NothingConsumableDeferredOrPriced",
                              "assert helper.hasPurchasedConsumable_(objc_str('game.extra')) is False\n"
                              "assert helper.isDeferred_(objc_str('game.full')) is False\n"
                              "assert helper.formatPrice_(objc_str('game.full')) is None\n"},
                    StoreCase{"TextForIdentifiersToo", "assert helper.hasPurchased_('game.full') is False\n"}),
    [](const auto& param_info) { return std::string(param_info.param.title); });

// ---- hostile calls ----------------------------------------------------------

struct HostileCase {
  const char* title;
  const char* script;
  const char* error_type;  // empty: runs through
  // Text that must appear in the exception message. An empty string matches any message, including
  // an empty one, because find of an empty string returns 0.
  const char* message_part;
};

class Hostile : public PlatformClasses, public testing::WithParamInterface<HostileCase> {};

TEST_P(Hostile, RaisesOrAnswersWithoutCrashing) {
  Outcome out = run(GetParam().script);
  EXPECT_EQ(out.error_type, GetParam().error_type) << out.message;
  EXPECT_NE(out.message.find(GetParam().message_part), std::string::npos) << out.message;
}

// Bad array indexes raise ObjcException with beyond bounds, and -1 is not counted from the end as
// it would be in Python. Objects that were allocated but never initialised answer None, False or
// an idiom of 0 or 1, and an add to such an array is ignored, leaving a count of 0. Wrong Python
// argument types raise TypeError and misuse of properties raises AttributeError. In
// FileUrlPathRoundTrip, absoluteString escapes a space as %20 and % as %25, while path gives both
// back unescaped and drops the trailing slash.
INSTANTIATE_TEST_SUITE_P(
    Calls, Hostile,
    testing::Values(
        HostileCase{"IndexBeyondTheEnd", "autoclass('NSMutableArray').alloc().init().objectAtIndex_(0)",
                    "ObjcException", "beyond bounds"},
        HostileCase{"NegativeIndex", "objc_arr('a').objectAtIndex_(-1)", "ObjcException", "beyond bounds"},
        HostileCase{"AddingNone", "autoclass('NSMutableArray').alloc().init().addObject_(None)", "ValueError",
                    "cannot be nil"},
        HostileCase{"AddingToAnUninitialisedArray",
                    "a = autoclass('NSMutableArray').alloc()\na.addObject_(objc_str('x'))\nassert a.count() == 0\n", "",
                    ""},
        HostileCase{"StringOfNone", "assert autoclass('NSString').stringWithUTF8String_(None) is None\n", "", ""},
        HostileCase{"StringOfBadUtf8", "assert autoclass('NSString').stringWithUTF8String_(b'\\xff') is None\n", "",
                    ""},
        HostileCase{"UninitialisedString", "assert autoclass('NSString').alloc().UTF8String() is None\n", "", ""},
        HostileCase{"UninitialisedUrl", "assert autoclass('NSURL').alloc().path() is None\n", "", ""},
        HostileCase{"FileUrlOfNone", "assert autoclass('NSURL').fileURLWithPath_(None) is None\n", "", ""},
        HostileCase{"FileUrlPathRoundTrip",
                    "u = autoclass('NSURL').fileURLWithPath_('/a b/c%d/')\n"
                    "assert u.absoluteString().UTF8String() == b'file:///a%20b/c%25d/'\n"
                    "assert u.path().UTF8String() == b'/a b/c%d'\n",
                    "", ""},
        HostileCase{"FolderNumberOfTheWrongType",
                    "autoclass('NSFileManager').defaultManager().URLsForDirectory_inDomains_('9', 1)", "TypeError",
                    "must be an int"},
        HostileCase{"UninitialisedStoreHelper",
                    "h = autoclass('IAPHelper').alloc()\nassert h.finished is False and h.canMakePayments() is False\n"
                    "assert h.productIdentifiers is None\n",
                    "", ""},
        HostileCase{"PurchaseOfNone",
                    "h = autoclass('IAPHelper').alloc().init()\nh.beginPurchase_(None)\n"
                    "assert h.finished and h.hasPurchased_(None) is False\n",
                    "", ""},
        HostileCase{"PurchaseOfANumber", "autoclass('IAPHelper').alloc().init().beginPurchase_(5)", "TypeError",
                    "object proxy"},
        HostileCase{"IdentifiersOfTheWrongClass",
                    "autoclass('IAPHelper').alloc().init().productIdentifiers = objc_str('x')", "TypeError",
                    "another class"},
        HostileCase{"AssigningAReadOnlyProperty", "autoclass('IAPHelper').alloc().init().finished = False",
                    "AttributeError", "read-only"},
        HostileCase{"DeletingAProperty", "h = autoclass('IAPHelper').alloc().init()\ndel h.dialogTitle",
                    "AttributeError", "cannot be deleted"},
        HostileCase{"AssigningAnUndeclaredAttribute", "autoclass('UIDevice').currentDevice().model = 'x'",
                    "AttributeError", "no property model"},
        HostileCase{"UninitialisedDevice", "assert autoclass('UIDevice').alloc().userInterfaceIdiom in (0, 1)\n", "",
                    ""},
        HostileCase{"EnumOfText", "enum('E', A='x')", "TypeError", "must be an integer"},
        HostileCase{"StringOfANumber", "objc_str(3)", "TypeError", "str or bytes"}),
    [](const auto& param_info) { return std::string(param_info.param.title); });

}  // namespace
