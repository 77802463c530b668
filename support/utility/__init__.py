"""Support library of the Orvanta Houdini submitter.

Modules:

- ``utility.job``: the job base class ``job`` that runs a job's hooks and assembles its definition;
- ``utility.node``: the node base class ``ov_node`` and ``basic_node``;
- ``utility.objects``: the ``WatchFile`` record;
- ``utility.func_library``: path, variable and file-tree helpers;
- ``utility.feedback``: the ``feedback`` message dialog;
- ``utility.errors``: the ``ERRORS`` message table.
"""
