-- The length of the player's name in row 0: the texts move with their rows.
function GetValue()
    local scores = k.GetTable("Scores")
    return #scores:GetRow(0):GetContent(scores:GetColumn("player"))
end
