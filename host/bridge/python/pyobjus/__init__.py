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

__all__ = ["autoclass", "ObjcClass", "ObjcInstance", "ObjcMethod", "ObjcException"]
