-- Opens the host-check session again, headless, and prints the Ombrel VST3's
-- parameter values as Ardour restored them from the session (one line per
-- parameter: "param <name>=<plain value>"). Arguments: session folder, name.
local dir, name = arg[1], arg[2]
AudioEngine:set_backend("None (Dummy)", "", "")
assert(load_session(dir, name), "could not load the session")
local found = false
for route in Session:get_routes():iter() do
  local i = 0
  while true do
    local proc = route:nth_plugin(i)
    if proc:isnil() then break end
    local plug = proc:to_insert():plugin(0)
    if plug:name() == "Ombrel" then
      found = true
      for p = 0, plug:parameter_count() - 1 do
        local value = ARDOUR.LuaAPI.get_processor_param(proc, p, true)
        print(string.format("param %s=%g", plug:parameter_label(p), value))
      end
    end
    i = i + 1
  end
end
assert(found, "the session has no Ombrel VST3")
close_session()
print("session reloaded")
