---@meta
-- Definitions of the "Lua Script" channel's script library for the Lua
-- language server (and editors that use it). Not run: it only describes
-- what a script finds in its state. Point the language server at this
-- folder ("workspace.library") and set its runtime to Lua 5.1.

---A channel object: a channel of the engine that a finder gave.
---@class Tessark.channel
local channelObject = {}

---A channel-group object: a group of the engine.
---@class Tessark.channelGroup
local groupObject = {}

---An array table of the engine.
---@class Tessark.table
local tableObject = {}

---A column of an array table.
---@class Tessark.column
local columnObject = {}

---A row of an array table.
---@class Tessark.row
local rowObject = {}

-- The library's tables are classes too, so that the language server knows
-- their fields and flags one that is not there (`channel.GetChlid`).

---The finders of channels.
---@class Tessark.channelLibrary
channel = {}

---The finder of channel groups.
---@class Tessark.channelGroupLibrary
channelGroup = {}

---The engine's services: time, loading, array tables.
---@class Tessark.k
k = {}

-- The script's own functions, which the channel calls.

---Called when the engine asks for the channel's value; the first result
---(a number, or a string that reads as one) becomes the value.
---@return number|string value
function GetValue() end

---Called when the channel is called in the graph.
function CallChannel() end

-- channel

---The channel linked at child link `index` (links counted from 0).
---@param index number
---@return Tessark.channel|nil
function channel.GetChild(index) end

---Through the child link `index`, public channel number `number` of the group it points at.
---@param index number
---@param number number
---@return Tessark.channel|nil
function channel.GetPublic(index, number) end

---The public channel `name` of the group `pool` (pool number 0).
---@param pool string
---@param name string
---@return Tessark.channel|nil
function channel.GetPublicFromGroup(pool, name) end

---A value channel's number (script channels count as value channels).
---@return number
function channelObject:GetValue() end

---Sets a value channel's number (rounded to single precision).
---@param value number
function channelObject:SetValue(value) end

---A text channel's text.
---@return string
function channelObject:GetText() end

---Sets a text channel's text (up to its first zero byte).
---@param text string
function channelObject:SetText(text) end

---A text channel's text as UTF-16 code units, two bytes each, low byte first.
---@return string
function channelObject:GetWText() end

---Sets a text channel's text from UTF-16 code units, two bytes each, low byte first.
---@param text string
function channelObject:SetWText(text) end

---Renames the channel (an empty name changes nothing).
---@param name string
function channelObject:SetName(name) end

---Makes the channel public (1) or private (0); other numbers change nothing.
---@param public number
function channelObject:SetPublic(public) end

---Calls the channel (a script channel runs its CallChannel).
function channelObject:CallChannel() end

-- channelGroup

---A group by pool name (ASCII case ignored) and, if given, pool number.
---@param pool string
---@param number? number
---@return Tessark.channelGroup|nil
function channelGroup.GetGroup(pool, number) end

---The group's first channel of the same family as `of`.
---@param of Tessark.channel
---@return Tessark.channel|nil
function groupObject:GetChannelOfSameTypeInGroup(of) end

-- k

---The channel's tick count in milliseconds; nil during the first run of the top-level code.
---@return number|nil
function k.GetTick() end

---1 or 0 (compare with 1: 0 is true in Lua).
---@return number
function k.GetIsTransGamingOnMac() end

---Loads a group file into a new group now (paths are taken next to the calling script's group file).
---@param path string
---@param pool string
---@param number? number pool number, default 0
function k.LoadChannelGroup(path, pool, number) end

---Removes the groups of the pool: no number or -1 removes pool numbers 0 up to the highest.
---@param pool string
---@param number? number
function k.RemoveChannelGroup(pool, number) end

---Loads a texture file into a texture channel now.
---@param path string
---@param texture Tessark.channel
---@param unused? any accepted and not used
function k.LoadTexture(path, texture, unused) end

---Loads a file's bytes into a buffer channel now.
---@param path string
---@param buffer Tessark.channel
function k.LoadBuffer(path, buffer) end

---Queues a group file for the queued loader, read over the following frames.
---@param path string
---@param pool string
---@param number? number pool number, default 0
---@param entry? string the entry name that GetDQProgress and RemoveDQ take
function k.LoadChannelGroupDQ(path, pool, number, entry) end

---Queues a texture file for the queued loader.
---@param path string
---@param texture Tessark.channel
---@param entry? string the entry name that GetDQProgress and RemoveDQ take
function k.LoadTextureDQ(path, texture, entry) end

---Queues a file's bytes for a buffer channel with the queued loader.
---@param path string
---@param buffer Tessark.channel
---@param entry? string the entry name that GetDQProgress and RemoveDQ take
function k.LoadBufferDQ(path, buffer, entry) end

---The progress of a queued entry, from 0 to 1; nil without a loader.
---@param entry string
---@return number|nil
function k.GetDQProgress(entry) end

---Cancels a queued entry.
---@param entry string
function k.RemoveDQ(entry) end

---Cancels everything queued.
function k.RemoveEntireDQ() end

---An array table by name (ASCII case ignored).
---@param name string
---@return Tessark.table|nil
function k.GetTable(name) end

-- array tables

---A column of the table by name (ASCII case ignored).
---@param name string
---@return Tessark.column|nil
function tableObject:GetColumn(name) end

---A row of the table by index (from 0; not a number: row 0).
---@param index? number
---@return Tessark.row|nil
function tableObject:GetRow(index) end

---The number of rows.
---@return number|nil
function tableObject:GetRowCount() end

---Empties the table.
function tableObject:Clear() end

---Sorts the rows by a column: rows without a cell, then the greatest value first (texts: the last first).
---@param column Tessark.column
function tableObject:SortAscending(column) end

---Sorts the rows by a column: the smallest value first, rows without a cell last.
---@param column Tessark.column
function tableObject:SortDescending(column) end

---The cell of the column in row `index` (from 0): a number or a text; each number-cell read shows "GetData" on the general output.
---@param index? number
---@return number|string|nil
function columnObject:GetContent(index) end

---Sets the cell of the column in row `index`.
---@param index number
---@param value number|string
function columnObject:SetContent(index, value) end

---Copies the column's cells into another column.
---@param to Tessark.column
function columnObject:Copy(to) end

---Swaps the column's cells with another column's.
---@param other Tessark.column
function columnObject:SwapContent(other) end

---Empties the column's cells.
function columnObject:Erase() end

---The row's cell in a column of its table: a number or a text.
---@param column Tessark.column
---@return number|string|nil
function rowObject:GetContent(column) end

---Sets the row's cell in a column of its table.
---@param column Tessark.column
---@param value number|string
function rowObject:SetContent(column, value) end

---Copies the row's cells into another row of the table.
---@param to Tessark.row
function rowObject:Copy(to) end

---Swaps the row's cells with another row's of the table.
---@param other Tessark.row
function rowObject:SwapContent(other) end

---Empties the row's cells.
function rowObject:Erase() end

---Deletes the row from the table.
function rowObject:Delete() end
