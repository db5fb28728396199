/*
 * Reads the JSON description and works in three passes. The first makes each object by class
 * lookup, alloc and init, recording those with an "id". The second sends each outlet's setter with
 * the named object. The last sends awakeFromNib to those that answer it. Any problem throws
 * NibLoadingError.
 */
#include "host/uikit/nib_loading.h"

#include <cctype>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

namespace host {

namespace {

std::string setterFor(const std::string& property) {
  std::string sel = "set" + property + ":";
  // Index 3 is the property's first letter: "view" becomes "setView:".
  sel[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(sel[3])));
  return sel;
}

}  // namespace

std::shared_ptr<NSArray> loadNibFile(const std::string& path, const id& owner) {
  std::ifstream in(path);
  if (!in) throw NibLoadingError("cannot open nib description " + path);
  nlohmann::json nib;
  try {
    nib = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw NibLoadingError("nib description " + path + " is not valid JSON: " + e.what());
  }
  const auto objects = nib.find("objects");
  if (!nib.is_object() || objects == nib.end() || !objects->is_array())
    throw NibLoadingError("nib description " + path + " has no \"objects\" list");

  std::vector<id> made;
  std::map<std::string, id> byId;
  // "$owner" resolves only when an owner is given.
  if (owner) byId["$owner"] = owner;
  for (const auto& entry : *objects) {
    if (!entry.is_object() || !entry.contains("class") || !entry["class"].is_string())
      throw NibLoadingError("nib description " + path + ": an object without a \"class\"");
    const std::string className = entry["class"].get<std::string>();
    Class* cls = lookUpClass(className);
    if (!cls) throw NibLoadingError("nib description " + path + ": unknown class " + className);
    id object = alloc(cls);
    if (object) object = detail::fromValue<id>(send(Value(object), "init"));
    if (!object) throw NibLoadingError("nib description " + path + ": cannot make an instance of " + className);
    // A later entry with the same id replaces the earlier one here, so outlets naming that id
    // reach the later object, and so does "$owner" if an entry uses it.
    if (auto key = entry.find("id"); key != entry.end() && key->is_string()) byId[key->get<std::string>()] = object;
    made.push_back(object);
  }

  // Walks by index so made[i] is the object made from the same entry.
  for (std::size_t i = 0; i < objects->size(); ++i) {
    const auto& entry = (*objects)[i];
    auto outlets = entry.find("outlets");
    if (outlets == entry.end()) continue;
    if (!outlets->is_object()) throw NibLoadingError("nib description " + path + ": \"outlets\" must be an object");
    for (const auto& [property, target] : outlets->items()) {
      if (!target.is_string())
        throw NibLoadingError("nib description " + path + ": outlet " + property + " names no object");
      auto it = byId.find(target.get<std::string>());
      if (it == byId.end())
        throw NibLoadingError("nib description " + path + ": outlet " + property + " names unknown object " +
                              target.get<std::string>());
      const std::string setter = setterFor(property);
      // Checked before sending so a missing setter raises NibLoadingError naming the class and
      // outlet.
      if (!respondsToSelector(Value(made[i]), setter))
        throw NibLoadingError("nib description " + path + ": " + entry["class"].get<std::string>() + " has no outlet " +
                              property);
      send(Value(made[i]), setter, {Value(it->second)});
    }
  }

  // Runs only after every outlet of every object is connected, in nib order.
  for (const id& object : made)
    if (respondsToSelector(Value(object), "awakeFromNib")) send(Value(object), "awakeFromNib");
  return NSArray::arrayWithObjects(std::move(made));
}

std::shared_ptr<NSArray> loadNibNamed(const NSBundle& bundle, const std::string& name, const id& owner,
                                      const std::shared_ptr<NSDictionary>& /*options: none are understood*/) {
  // Looks for "<name>.nib.json" among the bundle's resources.
  auto path = bundle.pathForResource(name, "nib.json");
  if (!path) throw NibLoadingError("Could not load NIB in bundle " + bundle.bundlePath() + " with name '" + name + "'");
  return loadNibFile(*path, owner);
}

}  // namespace host
