"""The lab: network namespaces, wires and peers around the module."""
