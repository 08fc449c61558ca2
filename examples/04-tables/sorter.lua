-- Its value is the points of row 0. Each call changes the table:
-- 1: SortAscending (the greatest points first), 2: SortDescending (the
-- smallest first), 3: swap rows 0 and 1.
local step = 0

-- The table and its column of points.
local function Scores()
    local scores = k.GetTable("scores")
    assert(scores, "sorter needs the table Scores")
    local points = scores:GetColumn("points")
    assert(points, "the table needs the column points")
    return scores, points
end

function GetValue()
    local scores, points = Scores()
    local first = scores:GetRow(0)
    assert(first, "the table has no rows")
    return first:GetContent(points)
end

function CallChannel()
    step = step + 1
    local scores, points = Scores()
    if step == 1 then
        scores:SortAscending(points)
    elseif step == 2 then
        scores:SortDescending(points)
    elseif step == 3 then
        local first, second = scores:GetRow(0), scores:GetRow(1)
        assert(first and second, "the table needs two rows")
        first:SwapContent(second)
    end
end
