"""The class that the klass clients instantiate and call."""


class klass(object):
    """Greets people by title and name."""

    def method(self, title, name):
        return "Brave %s %s!" % (title.capitalize(), name.capitalize())
