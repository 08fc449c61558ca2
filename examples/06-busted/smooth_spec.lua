-- Run with busted in this folder, the module on the C path:
--   LUA_CPATH="../../build/lib/lua/5.1/?.so;;" busted smooth_spec.lua
-- luacheck: std +busted
---@diagnostic disable: undefined-global, undefined-field
local tessark = require "tessark"

describe("the smoothing filter", function()
  local s

  before_each(function()
    s = tessark.scene("scene.toml")
  end)

  after_each(function()
    s:close()
  end)

  it("halves the distance to its target every 10 frames", function()
    s:step(10)
    assert.near(0.5, s:value("Main/smooth"), 1e-6)
    s:step(10)
    assert.near(0.75, s:value("Main/smooth"), 1e-6)
  end)

  it("follows a target that moves", function()
    s:step(10)
    s:set("Main/target", 3)
    s:step(10)
    assert.near(0.5 + (3 - 0.5) / 2, s:value("smooth"), 1e-5)
  end)

  it("runs on simulated time", function()
    s:step(30)
    assert.near(0.5, s:value("clock"), 1e-6)
    assert.equal(30, s:frame())
  end)

  it("says where a script without its target stops", function()
    local broken = tessark.scene({
      group = {
        { pool = "Main", channel = { { name = "smooth", type = "lua", script = "smooth.lua" } } },
      },
    })
    local ok, err = pcall(broken.step, broken)
    assert.is_false(ok)
    local first = err:match("^[^\n]*")
    assert.equal("tessark: Main/smooth: GetValue failed: smooth.lua:7: smooth needs a target as child 0", first)
    assert.equal("smooth.lua:7: smooth needs a target as child 0", broken:error("smooth"))
    broken:close()
  end)
end)
