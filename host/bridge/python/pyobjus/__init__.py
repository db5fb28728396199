"""Reach the application's classes by name.

    from pyobjus import autoclass
    Log = autoclass("Log")
    Log.log_(b"hello")          # "_" in a name stands for each ":" of the selector

The work is done by the built-in module pyobjus.pyobjus, compiled into the
application.
"""

import sys

_name = __name__ + ".pyobjus"
_bridge = sys.modules.get(_name)
if _bridge is None:
    # The interpreter's built-in importer answers a dotted name only when it is
    # asked without a package path, so ask it directly.
    import importlib.machinery
    import importlib.util

    _spec = importlib.machinery.BuiltinImporter.find_spec(_name)
    if _spec is None:
        raise ImportError("pyobjus: the built-in module %s is not compiled into this application" % _name,
                          name=_name)
    _bridge = importlib.util.module_from_spec(_spec)
    sys.modules[_name] = _bridge
    _spec.loader.exec_module(_bridge)

autoclass = _bridge.autoclass
ObjcClass = _bridge.ObjcClass
ObjcInstance = _bridge.ObjcInstance
ObjcMethod = _bridge.ObjcMethod
ObjcException = _bridge.ObjcException


def objc_str(text):
    """A string object of the runtime holding text (str, or UTF-8 bytes)."""
    if isinstance(text, str):
        text = text.encode("utf-8")
    if not isinstance(text, bytes):
        raise TypeError("objc_str() takes str or bytes, not %s" % type(text).__name__)
    return autoclass("NSString").stringWithUTF8String_(text)


def objc_arr(*items):
    """A mutable array object of the runtime holding items in order; text becomes
    string objects."""
    array = autoclass("NSMutableArray").alloc().init()
    for item in items:
        array.addObject_(objc_str(item) if isinstance(item, (str, bytes)) else item)
    return array


__all__ = ["autoclass", "ObjcClass", "ObjcInstance", "ObjcMethod", "ObjcException", "objc_str", "objc_arr"]
