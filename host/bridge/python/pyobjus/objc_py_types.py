"""The platform's C enumerations, by name:

    NSSearchPathDirectory = enum("NSSearchPathDirectory", NSDocumentDirectory=9)
    NSSearchPathDirectory.NSDocumentDirectory   # 9, passed as an integer
"""


def enum(name, **values):
    """A class named name whose attributes are the given integer values."""
    for key, value in values.items():
        if not isinstance(value, int):
            raise TypeError("enum %s: %s must be an integer, not %s" % (name, key, type(value).__name__))
    return type(name, (object,), dict(values))


__all__ = ["enum"]
