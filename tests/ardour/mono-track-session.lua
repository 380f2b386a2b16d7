-- Renders one input through Quenlar in a fresh Ardour 7 session, run by ardour7-lua on the
-- Dummy backend, through each plug-in format given, side by side in the one session. Guards
-- against a mono track with strict I/O - what Ardour's mixer makes of a new mono track -
-- playing digital silence through the plug-in.
--
--   ardour7-lua mono-track-session.lua SESSION_DIR MONO_WAV STEREO_WAV FRAMES OUT_DIR
--               FORMAT:ID... [NAME=VALUE...]
--
-- SESSION_DIR must not exist; its last component names the session. MONO_WAV and STEREO_WAV
-- (the same signal on both channels) hold FRAMES samples at 48 kHz. FORMAT:ID names the
-- plug-in as Ardour finds it: vst3:Quenlar (by name), lv2:URI. NAME=VALUE sets a plug-in
-- parameter in its own units, e.g. Threshold=-18 Gain=-1.5 Air=50.
--
-- OUT_DIR gets, all in 32-bit float WAV:
--   export.wav           the master bus exported: the realtime path, what a listener hears.
--                        Each track feeds two master channels of its own, after its panner.
--   bounce-TRACK-N.wav   channel N of the track bounced offline, up to and including the
--                        plug-in (pre-panner; the whole track for the one without plug-in)
--   renders.txt          written last, once the files above are complete, so that a host
--                        that crashes while closing still leaves a usable result; a line a
--                        track: "TRACK FORMAT FIRST_EXPORT_CHANNEL BOUNCE_CHANNELS", FORMAT
--                        "none" for the track without plug-in

local session_dir, mono_wav, stereo_wav, frames, out_dir =
  arg[1], arg[2], arg[3], tonumber(arg[4]), arg[5]
local usage = "usage: SESSION_DIR MONO_WAV STEREO_WAV FRAMES OUT_DIR FORMAT:ID... [NAME=VALUE ...]"
assert(out_dir and frames, usage)

-- The plug-in's plain ranges: Ardour hands VST3 parameters over normalised to 0..1, LV2
-- parameters in these units.
local ranges = { Threshold = { -36, 0 }, Gain = { -36, 0 }, Air = { 0, 100 } }
local plugin_types = { vst3 = ARDOUR.PluginType.VST3, lv2 = ARDOUR.PluginType.LV2 }
local plugins, settings = {}, {}
for i = 6, #arg do
  local format, id = arg[i]:match("^(%w+):(.+)$")
  if format and plugin_types[format] then
    plugins[#plugins + 1] = { format = format, id = id }
  else
    local name, value = arg[i]:match("^(%a+)=(.+)$")
    value = tonumber(value)
    assert(name and value and ranges[name], "bad plug-in or parameter setting " .. arg[i])
    local low, high = ranges[name][1], ranges[name][2]
    assert(value >= low and value <= high, arg[i] .. " is out of range")
    settings[#settings + 1] = { name = name, value = value, normalised = (value - low) / (high - low) }
  end
end
assert(#plugins > 0, usage)

local rate = 48000
local session_name = session_dir:match("([^/]+)/*$")
local export_preset = "1b7c9a5e-2f0d-4c55-9c7e-6a2f3d8e4b10" -- export/quenlar-float.preset

-- The same three tracks for each format, and one without plug-in.
local tracks = {}
for _, plugin in ipairs(plugins) do
  for _, t in ipairs({
    { name = "mono-strict", inputs = 1, strict = true },
    { name = "mono-loose",  inputs = 1, strict = false },
    { name = "stereo",      inputs = 2, strict = true },
  }) do
    tracks[#tracks + 1] = { name = plugin.format .. "-" .. t.name, inputs = t.inputs, strict = t.strict, plugin = plugin }
  end
end
-- no plug-in: proves that the session plays and exports at all
tracks[#tracks + 1] = { name = "dry", inputs = 1, strict = true }

-- line-buffered, so that what was printed survives a crash of the host
io.stdout:setvbuf("line")
local function step(text) print("[session] " .. text) end

local function read_file(path)
  local file = assert(io.open(path, "rb"))
  local data = file:read("a")
  file:close()
  return data
end

local function write_file(path, data)
  local file = assert(io.open(path, "wb"))
  file:write(data)
  file:close()
end

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "Ardour has no Dummy backend")
AudioEngine:set_sample_rate(rate)
AudioEngine:set_buffer_size(1024)
assert(AudioEngine:start(false) == 0, "the audio engine did not start")

-- 1. A new session with its tracks.
assert(create_session(session_dir, session_name, rate), "could not create a session in " .. session_dir)
assert(Session:nominal_sample_rate() == rate, "the session does not run at 48 kHz")
for _, t in ipairs(tracks) do
  local list = Session:new_audio_track(t.inputs, 2, nil, 1, t.name,
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  assert(list:size() == 1, "could not create the track " .. t.name)
  local route = list:front()
  -- The add-track dialog gives new tracks strict I/O from this preference; a script has to ask.
  step(string.format("%s: new track, %d input(s), strict I/O %s (preference strict-io: %s)",
    t.name, route:n_inputs():n_audio(), tostring(route:strict_io()),
    tostring(ARDOUR.config():get_strict_io())))
  route:set_strict_io(t.strict)
end
Session:save_state("", false, false, false, false, false)
close_session()

-- 2. The import. Ardour imports from its editor, which a headless session lacks, so the
-- files go into the session as an import leaves them: in its media folder, as sources with
-- a whole-file region each, and as a region at 0 on every playlist.
local media = session_dir .. "/interchange/" .. session_name .. "/audiofiles/"
write_file(media .. "input-mono.wav", read_file(mono_wav))
write_file(media .. "input-stereo.wav", read_file(stereo_wav))

local last_id = 1000000 -- above anything a new session has used
local function new_id() last_id = last_id + 1; return last_id end

local mono_sources = { new_id() }
local stereo_sources = { new_id(), new_id() }
local function source_xml(file, id, channel)
  return string.format('<Source name="%s" type="audio" flags="" id="%d" natural-position="a0" ' ..
    'channel="%d" origin="" gain="1"/>\n', file, id, channel)
end

-- Timeline positions count superclock ticks, 282240000 a second. No fades: the first and
-- last samples reach the plug-in as they are in the file.
local function region_xml(sources, whole_file)
  local xml = string.format('<Region name="input" whole-file="%d" start="a0" length="a%d@a0" ' ..
    'sync-position="a0" ancestral-start="a0" ancestral-length="a0@a0" stretch="1" shift="1" ' ..
    'layering-index="0" opaque="1" muted="0" envelope-active="0" fade-in-active="0" ' ..
    'fade-out-active="0" scale-amplitude="1" id="%d" type="audio" channels="%d"',
    whole_file and 1 or 0, frames * (282240000 // rate), new_id(), #sources)
  for i, id in ipairs(sources) do
    xml = xml .. string.format(' source-%d="%d" master-source-%d="%d"', i - 1, id, i - 1, id)
  end
  return xml .. '/>\n'
end

local function replace_once(text, pattern, replacement, what)
  local result, count = text:gsub(pattern, replacement)
  assert(count == 1, "the session file has no " .. what)
  return result
end

local document_path = session_dir .. "/" .. session_name .. ".ardour"
local document = read_file(document_path)
document = replace_once(document, "<Sources/>", function ()
  return "<Sources>\n" .. source_xml("input-mono.wav", mono_sources[1], 0)
    .. source_xml("input-stereo.wav", stereo_sources[1], 0)
    .. source_xml("input-stereo.wav", stereo_sources[2], 1) .. "</Sources>"
end, "empty source list")
document = replace_once(document, "<Regions/>", function ()
  return "<Regions>\n" .. region_xml(mono_sources, true) .. region_xml(stereo_sources, true) .. "</Regions>"
end, "empty region list")
for _, t in ipairs(tracks) do
  local quoted_name = t.name:gsub("%p", "%%%0")
  document = replace_once(document, '(<Playlist [^>]-name="' .. quoted_name .. '"[^>]-)/>', function (head)
    return head .. ">\n" .. region_xml(t.inputs == 2 and stereo_sources or mono_sources, false) .. "</Playlist>"
  end, "empty playlist " .. t.name)
end
-- objects made after the reload must not take the IDs used above
document = replace_once(document, 'id%-counter="%d+"', function ()
  return 'id-counter="' .. (last_id + 1) .. '"'
end, "id counter")
write_file(document_path, document)

-- 3. Reopened: the plug-in on each track, then the renders.
assert(load_session(session_dir, session_name), "could not reopen the session")

-- What Ardour makes of the plug-in's parameters, for the log: its parameter list (for LV2, the
-- ports) and the controls it can set and automate, with their ranges.
local function describe_parameters(proc)
  local plugin = proc:to_insert():plugin(0)
  local listed = {}
  for i = 0, plugin:parameter_count() - 1 do
    local kind = plugin:parameter_is_control(i) and (plugin:parameter_is_input(i) and " (control in)" or " (control out)") or ""
    listed[#listed + 1] = string.format("%d %s%s", i, plugin:parameter_label(i), kind)
  end
  local controls = {}
  local automatable = proc:to_automatable()
  for param in automatable:all_automatable_params():iter() do
    local desc = automatable:automation_control(param, false):desc()
    local origin = param:type() == ARDOUR.AutomationType.PluginAutomation and "parameter " .. param:id() or "property"
    controls[#controls + 1] = string.format("%s %g..%g default %g (%s)", desc.label, desc.lower, desc.upper, desc.normal, origin)
  end
  return string.format("%d parameter(s): %s; controls: %s", plugin:parameter_count(),
    table.concat(listed, ", "), table.concat(controls, ", "))
end

local function vst3_parameter_index(plugin, name)
  for i = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_is_input(i) and plugin:parameter_label(i) == name then return i end
  end
  error("Quenlar (VST3) has no parameter " .. name)
end

-- JUCE's LV2 wrapper has no control ports for its parameters: they are LV2 parameters (patch
-- properties), set by messages on its control atom port. Ardour lists only ports as the
-- plug-in's parameters and makes each property a control of its own, set in plain units.
local function lv2_property_control(proc, name)
  local automatable = proc:to_automatable()
  for param in automatable:all_automatable_params():iter() do
    local control = automatable:automation_control(param, false)
    if param:type() ~= ARDOUR.AutomationType.PluginAutomation and control:desc().label == name then return control end
  end
  error("Quenlar (LV2) has no parameter " .. name)
end

-- Sets a parameter as Ardour sets it for the format; returns what Ardour then holds, for the log.
local set_parameter = {
  vst3 = function (proc, setting)
    local index = vst3_parameter_index(proc:to_insert():plugin(0), setting.name)
    assert(ARDOUR.LuaAPI.set_processor_param(proc, index, setting.normalised), "could not set " .. setting.name)
    return string.format("%s %g (%.6f)", setting.name, setting.value, ARDOUR.LuaAPI.get_processor_param(proc, index, true))
  end,
  lv2 = function (proc, setting)
    local control = lv2_property_control(proc, setting.name)
    control:set_value(setting.value, PBD.GroupControlDisposition.NoGroup)
    -- held as the property's type, a float
    assert(math.abs(control:get_value() - setting.value) <= 1e-6 * math.max(1, math.abs(setting.value)),
      "could not set " .. setting.name)
    return string.format("%s %g", setting.name, control:get_value())
  end,
}

local described = {}
-- Puts the plug-in first on the track, pre-fader, where a vocal compressor usually sits, with
-- the settings.
local function insert_plugin(t)
  local format = t.plugin.format
  local proc = ARDOUR.LuaAPI.new_plugin(Session, t.plugin.id, plugin_types[format], "")
  assert(not proc:isnil(), "Ardour did not find the " .. format .. " plug-in " .. t.plugin.id)
  assert(t.route:add_processor_by_index(proc, 0, nil, true) == 0, t.name .. ": Ardour refused the plug-in")
  if not described[format] then
    step(string.format("%s: %s", format, describe_parameters(proc)))
    described[format] = true
  end
  local insert = proc:to_insert()
  local shown = {}
  for _, setting in ipairs(settings) do
    shown[#shown + 1] = set_parameter[format](proc, setting)
  end
  step(string.format("%s: Quenlar inserted, %d in / %d out (its own %d / %d), %d instance(s), latency %d; %s",
    t.name, proc:input_streams():n_audio(), proc:output_streams():n_audio(),
    insert:natural_input_streams():n_audio(), insert:natural_output_streams():n_audio(),
    insert:get_count(), proc:signal_latency(), #shown > 0 and table.concat(shown, ", ") or "defaults"))
  t.proc = proc
end

for _, t in ipairs(tracks) do
  local route = Session:route_by_name(t.name)
  assert(not route:isnil(), t.name .. ": the track is gone after the reload")
  assert(route:strict_io() == t.strict, t.name .. ": the strict I/O setting did not stick")
  local playlist = route:to_track():playlist()
  local region
  for r in playlist:region_list():iter() do region = r end
  assert(region and playlist:n_regions() == 1, t.name .. ": the imported region is missing")
  local channels = region:to_audioregion():n_channels()
  assert(channels == t.inputs and region:length():samples() == frames, t.name .. ": the region is not the imported file")
  step(string.format("%s: region of %d samples, %d channel(s), strict I/O %s",
    t.name, frames, channels, tostring(route:strict_io())))
  t.route = route

  if t.plugin then insert_plugin(t) end
end

-- The realtime path, exported as Ardour exports (freewheeling, latency compensated), in
-- one go: Ardour 7.3 often crashes ending a second export in the same process. So the
-- master bus gets two channels a track (on a strict-I/O master an added input brings its
-- output) and each track feeds only its own pair.
local master = Session:master_out()
while master:n_inputs():n_audio() < 2 * #tracks do
  assert(master:input():add_port("", nil, ARDOUR.DataType("audio")) == 0, "could not widen the master bus")
end
for k, t in ipairs(tracks) do
  local output = t.route:output()
  output:disconnect_all(nil)
  for c = 0, 1 do
    local target = master:input():audio(2 * (k - 1) + c):name()
    assert(output:connect(output:audio(c), target, nil) == 0, t.name .. ": could not connect to " .. target)
  end
end
-- past two channels the master's panner would spread every input over all outputs
master:panner_shell():set_bypassed(true)
Session:save_state("", false, false, false, false, false)
ARDOUR.LuaAPI.wait_for_process_callback(4, 2)
assert(master:n_outputs():n_audio() == 2 * #tracks, "the master bus has not got its outputs")

local exporter = Session:simple_export()
assert(exporter:set_preset(export_preset), "the export preset quenlar-float is not installed")
exporter:set_range(0, frames)
exporter:set_folder(out_dir)
assert(exporter:check_outputs(), "the master bus has no outputs to export")
assert(exporter:run_export(), "the export failed")
step(string.format("exported the master bus, %d channels", master:n_outputs():n_audio()))

-- Each render starts, as quenlar-render's does, with a plug-in that has heard nothing yet.
-- Ardour resets no plug-in between renders (it only sets a VST3 plug-in up again, which
-- restarts it, when the bounce changes the block size; the LV2 plug-in is told the block size
-- and carries on), and the compressor's gain takes seconds to come back from the reduction the
-- export left: the export's instances make way for fresh ones with the same settings.
for _, t in ipairs(tracks) do
  if t.proc then
    assert(t.route:remove_processor(t.proc, nil, true) == 0, t.name .. ": could not take the plug-in out")
    insert_plugin(t)
  end
end

-- The offline path: each track bounced up to and including the plug-in, one file a channel.
local renders = {}
for k, t in ipairs(tracks) do
  local endpoint = t.proc or t.route:main_outs()
  local region = t.route:to_track():bounce_range(0, frames, ARDOUR.InterThreadInfo(), endpoint,
    t.proc ~= nil, t.name .. "-bounce")
  assert(not region:isnil(), t.name .. ": the bounce failed")
  local channel = 0
  for source in region:master_source_names():iter() do
    write_file(string.format("%s/bounce-%s-%d.wav", out_dir, t.name, channel), read_file(media .. source))
    channel = channel + 1
  end
  local expected = t.proc and t.proc:output_streams():n_audio() or t.inputs
  assert(channel == expected, t.name .. ": the bounce has " .. channel .. " channel(s)")
  renders[#renders + 1] = string.format("%s %s %d %d\n", t.name, t.plugin and t.plugin.format or "none", 2 * k - 1, channel)
  step(string.format("%s: bounced, %d channel(s)", t.name, channel))
end
write_file(out_dir .. "/renders.txt", table.concat(renders))

Session:save_state("", false, false, false, false, false)
close_session()
step("finished")
