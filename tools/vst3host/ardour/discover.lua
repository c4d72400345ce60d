-- Starts Ardour's engine and a throwaway session so that its plug-in manager
-- notes the VST3 bundles in its search path as new; Ardour's own VST3 scanner,
-- run next, indexes them for the session tool. Argument: a scratch folder.
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(arg[1], "discover", 48000), "could not create the session")
close_session()
print("discovered")
