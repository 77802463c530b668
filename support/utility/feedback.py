"""A message dialog for the submitter's user."""

import sys

import hou


class feedback(object):
    """A message shown to the user: ``feedback(text, copyable, error, title)``.

    - ``copyable`` true offers the button "Copy to Clipboard" first (it is also the default, the
      button that Enter presses); the last button is always "Close" (what Escape presses);
    - ``error`` true shows the message with error severity, else as a plain message.

    ``display()`` shows it with ``hou.ui.displayMessage`` and gives the index in ``buttons`` of the
    pressed button. Without a user interface (hython, farm) the text goes to standard output and
    ``display()`` gives the index of "Close".
    """

    COPY = "Copy to Clipboard"
    CLOSE = "Close"

    def __init__(self, text, copyable=True, error=False, title="Orvanta"):
        self.text = text
        self.title = title
        self.buttons = (self.COPY, self.CLOSE) if copyable else (self.CLOSE,)
        self.severity = hou.severityType.Error if error else hou.severityType.Message

    def display(self):
        close = len(self.buttons) - 1
        if not hou.isUIAvailable():
            sys.stdout.write("%s\n%s\n" % (self.title, self.text))
            return close
        return hou.ui.displayMessage(self.text, buttons=self.buttons, severity=self.severity,
                                     default_choice=0, close_choice=close, title=self.title)
