# The install and the units' settings, on both releases, with a collector.
walks = ("main",)
limit = 1200
collector = True
