-- The Lua module: scenes from files and tables, frames on simulated time,
-- values set and read, calls, and the tool's messages as Lua errors.
-- Runs in this folder (the scenes are in scenes/).
local tessark = require "tessark"

-- The error a call raises (a failure if it raises none).
local function ErrorOf(f, ...)
  local ok, err = pcall(f, ...)
  assert(not ok, "no error raised")
  return err
end

-- A scene of one group "T" with one script channel "s" of the source.
local function SourceScene(source)
  return { group = { { pool = "T", channel = { { name = "s", type = "lua", source = source } } } } }
end

describe("a scene", function()
  it("runs frames on simulated time and reads every kind of value", function()
    local s = tessark.scene("scenes/parts.toml", { fps = 10 })
    assert.is_nil(s:value("Main/counter"))      -- no frame yet
    assert.equal(2.5, s:value("Main/v"))
    assert.equal("hello", s:value("label"))
    s:step()
    -- Frame 1 at 100 ms; its value is asked before its call.
    assert.equal(100, s:value("counter"))
    s:step(2)
    assert.equal(2300, s:value("counter"))
    assert.equal(3, s:frame())
    s:step(0)
    assert.equal(3, s:frame())
    s:close()
  end)

  it("sets value channels and calls channels", function()
    local s = tessark.scene("scenes/parts.toml")
    s:set("Main/v", 7)
    assert.equal(7, s:value("v"))
    s:call("counter")
    s:step()
    assert.near(1000 + 1000 / 60, s:value("counter"), 1e-3)
    s:close()
  end)

  it("keeps a script channel's error of the last frame", function()
    local s = tessark.scene("scenes/parts.toml")
    s:step()
    assert.is_nil(s:error("counter"))
    s:set("v", -1)
    local err = ErrorOf(s.step, s)
    assert.equal("tessark: Main/counter: GetValue failed: scenes/counter.lua:7: below zero", err:match("^[^\n]*"))
    assert.truthy(err:find("\nscenes/counter.lua:7: in function <scenes/counter.lua:3>", 1, true))
    assert.equal("scenes/counter.lua:7: below zero", s:error("counter"))
    assert.equal(0, s:value("counter"))   -- as a host gets a failed request
    s:set("v", 1)
    s:step()
    assert.is_nil(s:error("counter"))
    s:close()
  end)

  it("is built from a table, whose sources keep the channel's name as Lua shows it", function()
    local s = tessark.scene(SourceScene("function GetValue() return 0.25 end\nfunction CallChannel() error('no') end"))
    s:step()
    assert.equal(0.25, s:value("T/s"))
    local err = ErrorOf(s.call, s, "s")
    assert.equal('tessark: T/s: CallChannel failed: [string "s"]:2: no', err:match("^[^\n]*"))
    assert.equal('[string "s"]:2: no', s:error("s"))
    s:close()
  end)

  it("is the only one open: building another closes it", function()
    local first = tessark.scene("scenes/parts.toml")
    local second = tessark.scene(SourceScene("function GetValue() return 1 end"))
    assert.equal("tessark: the scene is closed (a newer scene or close() closed it)", ErrorOf(first.step, first))
    second:step()
    assert.equal(1, second:value("s"))
    second:close()
    assert.equal("tessark: the scene is closed (a newer scene or close() closed it)", ErrorOf(second.value, second, "s"))
  end)
end)

describe("a mistake", function()
  local cases = {
    { "a scene file's", { "scenes/broken.toml" },
      "scenes/broken.toml:6:8: unknown channel type 'valu' (known: value, text, buffer, texture, lua, link)" },
    { "a missing scene file", { "scenes/missing.toml" },
      "scenes/missing.toml: cannot read the scene: No such file or directory" },
    { "a table's", { { group = { { pool = "T", channel = { { name = "x", type = "valu" } } } } } },
      "tessark: scene table: unknown channel type 'valu' (known: value, text, buffer, texture, lua, link)" },
    { "a value no scene holds", { { group = { { pool = "T", channel = { { name = print } } } } } },
      "tessark: scene table: group[1].channel[1].name: a function cannot stand in a scene" },
    { "keys of both kinds", { { group = { { pool = "T", "x" } } } },
      "tessark: scene table: group[1]: a table has either names or 1, 2, 3 ... as keys, not both" },
    { "an array with a gap", { { group = { [1] = { pool = "T" }, [3] = { pool = "U" } } } },
      "tessark: scene table: group: an array has a gap" },
    { "a scene that is an array", { { { pool = "T" } } },
      "tessark: scene table: a scene is a table of names ('group', 'table', 'loader'), not an array" },
  }
  for _, case in ipairs(cases) do
    it("in " .. case[1] .. " is the tool's message", function()
      assert.equal(case[3], ErrorOf(tessark.scene, unpack(case[2])))
    end)
  end

  it("in an argument is Lua's argument error", function()
    assert.truthy(ErrorOf(tessark.scene, "scenes/parts.toml", { fps = 0 })
                    :find("bad argument #2 to '?' (fps must be a whole number from 1 to 10000)", 1, true))
    assert.truthy(ErrorOf(tessark.scene, true):find("bad argument #1 to '?' (string expected, got boolean)", 1, true))
  end)

  it("in tables nested too deep is refused", function()
    local deep = {}
    local inner = deep
    for _ = 1, 40 do
      inner.x = {}
      inner = inner.x
    end
    -- 16 tables under the scene's.
    assert.equal("tessark: scene table: " .. string.rep("x.", 15) .. "x: the tables nest too deep",
                 ErrorOf(tessark.scene, deep))
  end)

  it("in a script that does not start is the tool's message with the traceback", function()
    local err = ErrorOf(tessark.scene, "scenes/nostart.toml")
    assert.equal("tessark: Main/s: the script did not start: scenes/nostart.lua:2: boom", err:match("^[^\n]*"))
    assert.truthy(err:find("\nscenes/nostart.lua:2: in main chunk", 1, true))
  end)

  it("in naming a channel is the tool's message", function()
    local s = tessark.scene("scenes/parts.toml")
    assert.equal("tessark: no channel 'nobody' in the scene", ErrorOf(s.value, s, "nobody"))
    assert.equal("tessark: Main/counter is a lua channel, not a value channel", ErrorOf(s.set, s, "counter", 1))
    assert.equal("tessark: Main/label is a text channel, not a value channel", ErrorOf(s.set, s, "label", 1))
    assert.equal("tessark: Main/v is not a script channel", ErrorOf(s.error, s, "v"))
    assert.truthy(ErrorOf(s.step, s, -1):find("bad argument #2 to '?' (a number of frames, at least 0)", 1, true))
    s:close()
  end)
end)
