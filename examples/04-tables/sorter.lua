-- Its value is the points of row 0. Each call changes the table:
-- 1: SortAscending (the greatest points first), 2: SortDescending (the
-- smallest first), 3: swap rows 0 and 1.
local step = 0

function GetValue()
    local scores = k.GetTable("scores")
    return scores:GetRow(0):GetContent(scores:GetColumn("points"))
end

function CallChannel()
    step = step + 1
    local scores = k.GetTable("Scores")
    local points = scores:GetColumn("points")
    if step == 1 then
        scores:SortAscending(points)
    elseif step == 2 then
        scores:SortDescending(points)
    elseif step == 3 then
        scores:GetRow(0):SwapContent(scores:GetRow(1))
    end
end
