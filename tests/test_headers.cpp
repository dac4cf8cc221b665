// Compiles nothing of its own: its target holds the Qt headers the tests on the fixtures share.
