"""Short entry points run by the desktop wallet through `python -c`."""
