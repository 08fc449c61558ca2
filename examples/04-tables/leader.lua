-- The length of the player's name in row 0: the texts move with their rows.
function GetValue()
    local scores = k.GetTable("Scores")
    assert(scores, "leader needs the table Scores")
    local first, player = scores:GetRow(0), scores:GetColumn("player")
    assert(first and player, "the table needs a row and the column player")
    local name = first:GetContent(player)
    return type(name) == "string" and #name or 0
end
