ardour {
	["type"]    = "dsp",
	name        = "Ombrel Test Saw",
	category    = "Utility",
	license     = "MIT",
	author      = "Tarnwick Labs",
	description = [[A naive sawtooth at a fixed frequency, replacing the input: the test signal for the Ombrel host check.]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_params ()
	return { { ["type"] = "input", name = "Frequency", min = 20, max = 2000, default = 220, unit = "Hz" } }
end

local rate = 48000
local phase = 0

function dsp_init (r)
	rate = r
end

function dsp_run (ins, outs, n_samples)
	local inc = CtrlPorts:array()[1] / rate
	local start = phase
	for c = 1, #outs do
		local a = outs[c]:array()
		local p = start
		for i = 1, n_samples do
			a[i] = 0.4 * (2 * p - 1)
			p = p + inc
			if p >= 1 then p = p - 1 end
		end
		phase = p
	end
end
