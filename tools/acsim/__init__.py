"""PPPoE access-concentrator simulator for the add-on module: discovery,
LCP, PAP or CHAP, IPCP with an address and name servers, and the session's
IP traffic carried into its namespace. Written from the protocols, for the
system tests and for a person in the lab (`python3 tools/acsim --help`)."""
