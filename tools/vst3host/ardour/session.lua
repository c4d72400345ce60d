-- Builds the host-check session headless: one stereo audio track whose test
-- sawtooth runs through the Ombrel VST3 with Mix 100 %, Focus 100 % and A at
-- 2/1, saved for ardour7-export. Arguments: session folder, session name.
local dir, name = arg[1], arg[2]
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(dir, name, 48000), "could not create the session")
local track = Session:new_audio_track(2, 2, nil, 1, "Saw", -1, ARDOUR.TrackMode.Normal, true):front()
local saw = ARDOUR.LuaAPI.new_plugin(Session, "Ombrel Test Saw", ARDOUR.PluginType.Lua, "")
local fx = ARDOUR.LuaAPI.new_plugin(Session, "Ombrel", ARDOUR.PluginType.VST3, "")
assert(not saw:isnil(), "the test sawtooth script was not found")
assert(not fx:isnil(), "Ardour does not know the Ombrel VST3")
track:add_processor_by_index(saw, 0, nil, true)
track:add_processor_by_index(fx, 1, nil, true)
-- Plain values as the plug-in shows them: A Multiplier 1 is the label "2",
-- A Divisor 0 the label "1".
local wanted = { ["Mix"] = 100, ["Focus"] = 100, ["A Multiplier"] = 1, ["A Divisor"] = 0 }
local plug = fx:to_insert():plugin(0)
local set = 0
for i = 0, plug:parameter_count() - 1 do
  local v = wanted[plug:parameter_label(i)]
  if v then
    assert(ARDOUR.LuaAPI.set_processor_param(fx, i, v), "could not set " .. plug:parameter_label(i))
    set = set + 1
  end
end
assert(set == 4, "the Ombrel VST3 lacks a parameter")
-- The values reach the plug-in in its next process calls; only then does its
-- saved state (which the session stores and restores first) hold them.
ARDOUR.LuaAPI.usleep(500000)
Session:save_state("", false, false, false, false, false)
close_session()
print("session saved")
